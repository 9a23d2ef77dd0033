/*
 * Keeps plugin records in list files and runs them, either as a whole list or one at a time by
 * name. List files are changed by reading the whole list, editing it in memory and replacing the
 * file. To run, records become plugins through the factory, then each passes its parameter check
 * and the disabled list before Execute. The outcome decides whether a failure record is kept,
 * whether the list stops and whether the shared reboot flag is set. The disabled list is shared
 * too, so the customised configuration has to be loaded before the plugins it should switch off
 * are run.
 */
#include "plugin/framework/plugin_list.h"

#include "config/config.h"
#include "config/paths.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"
#include "plugin/framework/plugin_clean.h"
#include "plugin/framework/plugin_factory.h"
#include "utils/execute_script.h"
#include "utils/json_document.h"
#include "utils/value_form.h"

namespace brivel::plugin {

CustomizedConfig CustomizedConfigs;
bool NeedReoot = false;

namespace {

// A plugin that refused its value (error 87) changed nothing and would
// refuse the same value at every retry: it is neither kept for a retry nor
// a reason to restart, and a retry that meets it again drops its record.
bool IsRefusal(const Error& err) { return err && err.system_code() == win_error::kInvalidParameter; }

// The record a name queues or runs: the stage is the middle part of the name.
Result<Plugin> RecordFromName(std::string_view name, std::string_view frequency, int32_t need_reboot,
                              ParamList params) {
  // Exactly two underscores are needed: "Plugin_Main_Chpwd" splits into "Plugin", "Main" and
  // "Chpwd", which gives the stage "Main". Whether that stage and name exist is left to
  // createPlugin.
  std::vector<std::string> parts = SplitName(name);
  if (parts.size() != 3) {
    log::Error("Invalid plugin name: " + std::string(name));
    return ErrPluginInvalidName();
  }
  Plugin record;
  record.MustSucceed = 0;
  record.NeedReboot = need_reboot;
  record.Name = std::string(name);
  record.Stage = parts[1];
  record.Frequency = std::string(frequency);
  record.Params = std::move(params);
  return record;
}

// What became of a plugin the framework ran.
struct Run {
  Error refused;                  // its parameter check failed: Execute was not called
  std::optional<Error> executed;  // the error of Execute; none when it was disabled or refused
};

// The one way a plugin runs: its parameter check, the disabled list, then
// Execute, which therefore never meets parameters its check refused.
Run CheckAndExecute(IPlugin& plugin) {
  const std::string name = plugin.GetName();
  log::Info("Start Execute plugin " + name);
  // The check comes before the disabled list, so a disabled plugin with bad parameters comes back
  // as refused, not as disabled.
  if (Error err = plugin.CheckParams()) {
    log::Error("plugin " + name + " CheckParams failed: " + err.message());
    return Run{err, std::nullopt};
  }
  if (CustomizedConfigs.IsPlugDisabled(name)) {
    log::Infof("plugin %s is disabled", name.c_str());
    return Run{Error(), std::nullopt};
  }
  return Run{Error(), plugin.Execute()};
}

}  // namespace

Result<std::optional<std::vector<std::string>>> DecodeDisabledPlugins(std::string_view text) {
  auto parsed = utils::DecodeJsonDocument(text, "json: ");
  if (!parsed.ok()) return parsed.error();
  const utils::JsonDocument& doc = parsed.value();
  std::optional<std::vector<std::string>> disabled;
  if (doc.is_null()) return disabled;
  if (!doc.is_object()) return Error::Text("json: cannot unmarshal " + std::string(doc.type_name()) +
                                           " into CustomizedConfig");
  // The loop does not stop at the first match: if two keys differ only in case, the one visited
  // last replaces the earlier result. Other keys are ignored whatever their type.
  for (const auto& [key, value] : doc.items()) {
    if (!utils::SameKey(key, "disabledPlugins")) continue;
    if (value.is_null()) {
      // An explicit null yields a present but empty list. LoadCustomisedConfig then clears the
      // disabled plugins, whereas a missing key leaves them as they are.
      disabled = std::vector<std::string>{};
      continue;
    }
    if (!value.is_array())
      return Error::Text("json: cannot unmarshal " + std::string(value.type_name()) +
                         " into field disabledPlugins of type []string");
    std::vector<std::string> names;
    for (const auto& item : value) {
      if (item.is_null()) {
        // A null item becomes an empty name instead of failing the document.
        names.emplace_back();
        continue;
      }
      if (!item.is_string())
        return Error::Text("json: cannot unmarshal " + std::string(item.type_name()) +
                           " into field disabledPlugins of type string");
      names.push_back(item.get<std::string>());
    }
    disabled = std::move(names);
  }
  return disabled;
}

bool CustomizedConfig::IsPlugDisabled(std::string_view name) const {
  for (const auto& disabled : DisabledPlugins)
    if (disabled == name) return true;
  return false;
}

std::vector<std::string> SplitName(std::string_view name) {
  std::vector<std::string> parts;
  // Empty parts are kept: "a__b" gives "a", "" and "b", and an empty name gives one empty part, so
  // the result is never an empty vector.
  size_t start = 0;
  while (true) {
    size_t pos = name.find('_', start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(name.substr(start));
      return parts;
    }
    parts.emplace_back(name.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string GuestProgramDir() {
  return config::DataDirOn(static_cast<char>(config::globalCfg.GuestSystemDisk));
}

Error writePlgList(std::string_view path, const std::vector<Plugin>& records) {
  return platform::ReplaceFile(path, EncodePluginList(records), /*owner_only=*/true);
}

Result<std::vector<Plugin>> getPlgListFromFile(std::string_view path) {
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  return DecodePluginList(text.value());
}

Error addPlgToFile(std::string_view path, const Plugin& record) { return addPlgsToFile(path, {record}); }

Error addPlgsToFile(std::string_view path, const std::vector<Plugin>& records) {
  // A failure here shows as the read error below.
  if (!platform::Exists(path)) Discard(platform::ReplaceFile(path, "{}", /*owner_only=*/true));
  auto list = getPlgListFromFile(path);
  if (!list.ok()) return list.error();
  std::vector<Plugin> all = std::move(list.value());
  // New records go after the existing ones, and since lists run in file order they also run last.
  all.insert(all.end(), records.begin(), records.end());
  return writePlgList(path, all);
}

Error delPlgFromFile(std::string_view path, std::string_view name) {
  if (!platform::Exists(path)) return {};
  auto list = getPlgListFromFile(path);
  if (!list.ok()) return list.error();
  std::vector<Plugin> kept;
  for (auto& record : list.value())
    if (record.Name != name) kept.push_back(std::move(record));
  // The file is rewritten even when no record matched, and it stays as an empty list when the last
  // record goes.
  return writePlgList(path, kept);
}

Error AddPluginToCfg(std::string_view Namespace, std::string_view Name, std::string_view Frequency,
                     ParamList Params) {
  // Only the shape of the name is checked here. A record the factory refuses would later reject
  // the whole list it sits in, so callers should run CheckRecordToQueue first. For example,
  // "Plugin_Main_Chpwd" with the namespace PRE is queued in PRE_Main.
  auto record = RecordFromName(Name, Frequency, 0, std::move(Params));
  if (!record.ok()) return record.error();
  return addPlgToFile((platform::WinPath(GuestProgramDir()) / ListFileName(Namespace, record.value().Stage)).str(),
                      record.value());
}

Error CheckRecordToQueue(std::string_view Name, std::string_view Frequency, const ParamList& Params) {
  auto record = RecordFromName(Name, Frequency, 0, Params);
  if (!record.ok()) return record.error();
  // The plugin is made only to ask it for its checks and is dropped on return; Execute is not
  // called. CheckValues runs only once CheckParams has passed.
  auto made = createPlugin(std::move(record.value()));
  if (!made.ok()) return made.error();
  if (Error err = made.value()->CheckParams()) return err;
  return made.value()->CheckValues();
}

Error LoadCustomisedConfig(std::string_view path) {
  if (!platform::IsFile(path)) return {};
  log::Info("CustomisedConfig exists");
  auto text = platform::ReadFile(path);
  if (!text.ok()) {
    log::Infof("ReadFile error:%s", text.error().message().c_str());
    return text.error();
  }
  auto disabled = DecodeDisabledPlugins(text.value());
  if (!disabled.ok()) {
    log::Infof("Unmarshal error:%s", disabled.error().message().c_str());
    return disabled.error();
  }
  // Reached only after a full decode, so a read or decoding error keeps the previous disabled
  // list. The new list replaces the old one and is not merged with it.
  if (disabled.value()) CustomizedConfigs.DisabledPlugins = std::move(*disabled.value());
  return {};
}

namespace {

// One record the factory refuses rejects the whole list; with `name_it`
// the refusal names that record.
Result<PluginPtrs> MakePlugins(std::vector<Plugin> records, bool name_it) {
  PluginPtrs plugins;
  for (auto& record : records) {
    // The name is copied first because the record is moved into the factory before a refusal can
    // be reported.
    const std::string name = record.Name;
    auto made = createPlugin(std::move(record));
    if (!made.ok()) {
      // Plugins made so far are destroyed with the vector. Since all records are made before the
      // caller runs one, a bad last record means that nothing of the list has executed.
      if (!name_it) return made.error();
      return Error::Text(made.error().message() + ": " + utils::PrintableValue(name));
    }
    plugins.push_back(std::move(made.value()));
  }
  return plugins;
}

}  // namespace

// The records are passed by value, so the caller's list stays intact, and the plugins made from
// the copy are discarded unexecuted.
Error ListRejection(const std::vector<Plugin>& records) { return MakePlugins(records, /*name_it=*/true).error(); }

Result<PluginPtrs> LoadListToRun(std::string_view Namespace, std::string_view stage) {
  auto records = getPlgListFromFile(ProgramPath(ListFileName(Namespace, stage)));
  if (!records.ok()) return records.error();
  return MakePlugins(std::move(records.value()), /*name_it=*/true);
}

Result<PluginPtrs> loadPlugins(std::string_view Namespace, std::string_view stage) {
  return loadPluginsByPath(ProgramPath(ListFileName(Namespace, stage)));
}

Result<PluginPtrs> loadPluginsByPath(std::string_view path) {
  auto records = getPlgListFromFile(path);
  if (!records.ok()) return records.error();
  return MakePlugins(std::move(records.value()), /*name_it=*/false);
}

Error ExecutePlugins(std::string_view fullPath, std::string_view Namespace, std::string_view stage) {
  // A given path takes precedence and the namespace is then unused, but the stage still filters
  // which plugins run.
  auto plugins = fullPath.empty() ? loadPlugins(Namespace, stage) : loadPluginsByPath(fullPath);
  if (!plugins.ok()) return plugins.error();
  return executePlgs(plugins.value(), stage, /*saveFailedPlg=*/true, /*cleanFailedPlg=*/false);
}

Error executePlgs(PluginPtrs& plugins, std::string_view stage, bool saveFailedPlg, bool cleanFailedPlg) {
  for (auto& plugin : plugins) {
    if (!stage.empty() && plugin->GetStage() != stage) continue;
    Run run = CheckAndExecute(*plugin);
    if (run.refused) {
      // A failed parameter check ends the list only for a must-succeed plugin. Either way no
      // failure record is saved or removed and no restart is requested, because Execute was not
      // called.
      if (plugin->CannotFail()) return run.refused;
      continue;
    }
    if (!run.executed) continue;  // disabled
    const Error& err = *run.executed;
    if (err) {
      // Error 87 from Execute is not saved, and when cleaning is on its old record is removed as
      // after a success. Any other error is saved if asked for, and an existing record stays for
      // another try.
      if (saveFailedPlg && !IsRefusal(err)) SaveFailedPlugin(*plugin);
      if (cleanFailedPlg && IsRefusal(err)) DelFailedPlugin(*plugin);
      // A must-succeed failure returns here, before the reboot flag is looked at, but after its
      // failure record has been handled.
      if (plugin->CannotFail()) return err;
      log::Error("plugin " + plugin->GetName() + " execute failed! " + err.message());
    } else if (cleanFailedPlg) {
      DelFailedPlugin(*plugin);
    }
    // A plugin that failed with an error other than 87 still asks for its restart, as it may have
    // changed something before failing. On success the error is empty and does not count as a
    // refusal.
    if (plugin->RebootRequired() && !IsRefusal(err)) NeedReoot = true;
  }
  return {};
}

namespace {

Error RunNamedPlugin(std::string_view Name, std::string_view Frequency, int32_t NeedReboot, ParamList Params,
                     std::string& result_line) {
  auto record = RecordFromName(Name, Frequency, NeedReboot, std::move(Params));
  if (!record.ok()) return record.error();
  auto made = createPlugin(std::move(record.value()));
  if (!made.ok()) {
    log::Error("createPlugin error " + made.error().message());
    return made.error();
  }
  // The plugin stays owned by the result above, which must outlive this reference.
  IPlugin& plugin = *made.value();
  Run run = CheckAndExecute(plugin);
  if (run.refused) return run.refused;
  // A disabled plugin counts as success and leaves the result line as the caller passed it, so
  // ExecutePluginForResultLine returns an empty line for it.
  if (!run.executed) return {};  // disabled
  Error err = std::move(*run.executed);
  if (err) {
    // The same rules as in executePlgs apply, except that the error always goes back to the
    // caller, as there is no list to carry on with.
    if (!IsRefusal(err)) SaveFailedPlugin(plugin);
    log::Error("plugin " + plugin.GetName() + " execute failed! " + err.message());
  } else {
    result_line = plugin.ResultLine();
  }
  if (plugin.RebootRequired() && !IsRefusal(err)) NeedReoot = true;
  return err;
}

}  // namespace

Error ExecutePlugin(std::string_view Name, std::string_view Frequency, int32_t NeedReboot,
                    int32_t /*MustSucceed: every caller passes 0 and the record never uses it*/,
                    ParamList Params) {
  std::string unused;
  return RunNamedPlugin(Name, Frequency, NeedReboot, std::move(Params), unused);
}

Result<std::string> ExecutePluginForResultLine(std::string_view Name, std::string_view Frequency, ParamList Params) {
  std::string line;
  if (Error err = RunNamedPlugin(Name, Frequency, 0, std::move(Params), line)) return err;
  return line;
}

}  // namespace brivel::plugin
