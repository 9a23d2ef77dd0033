// Plugin list files and their execution, the customised configuration that
// switches plugins off, and the reboot flag.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "plugin/framework/instance_dir.h"
#include "plugin/framework/plugin.h"

namespace brivel::plugin {

using PluginPtrs = std::vector<std::unique_ptr<IPlugin>>;

// The customised configuration: plugins that must not execute.
struct CustomizedConfig {
  std::vector<std::string> DisabledPlugins;

  // The name is listed (exact comparison).
  bool IsPlugDisabled(std::string_view name) const;
};

// The process's customised configuration; empty until LoadCustomisedConfig.
extern CustomizedConfig CustomizedConfigs;

// Set (never cleared) once a plugin that requires a reboot has run.
extern bool NeedReoot;

// Reads and decodes one list file. Fails with the read error (2 for a
// missing file) or the decoding error.
Result<std::vector<Plugin>> getPlgListFromFile(std::string_view path);

// Appends one record, creating the file as {} when nothing exists at `path`.
// Returns the read, decoding or write error; the file is replaced whole, so
// any failure leaves the old content.
Error addPlgToFile(std::string_view path, const Plugin& record);
// Appends several records with one replacement of the file.
Error addPlgsToFile(std::string_view path, const std::vector<Plugin>& records);

// Removes every record named `name`, keeping the order of the others. A
// missing file is success; otherwise the read, decoding or write error.
Error delPlgFromFile(std::string_view path, std::string_view name);

// Queues a plugin into the list `Namespace`_<stage> of the guest's program
// directory, the stage taken from the name. A name that is not three parts
// joined by "_" fails with "invalid plugin name" and writes nothing;
// otherwise the error of addPlgToFile.
Error AddPluginToCfg(std::string_view Namespace, std::string_view Name, std::string_view Frequency,
                     ParamList Params);

// The checks the record AddPluginToCfg would queue meets when it runs: its
// parameter count, then its values' forms (the plugin's own CheckParams and
// CheckValues). Success when it would run; otherwise the plugin's refusal,
// or the factory's error for a name it does not know. Writes nothing.
Error CheckRecordToQueue(std::string_view Name, std::string_view Frequency, const ParamList& Params);

// The "disabledPlugins" of a customised configuration, the key matched
// without regard to case; nullopt when the document does not name it, an
// empty list for null. Fails with the JSON error, or for a document that is
// not an object (null is no key) or a value of another type.
Result<std::optional<std::vector<std::string>>> DecodeDisabledPlugins(std::string_view text);

// Reads the customised configuration into CustomizedConfigs. A missing file
// is success; otherwise the read or decoding error (logged here).
Error LoadCustomisedConfig(std::string_view path);

// Why a decoded list cannot run: the factory's error for the first record
// it refuses, naming that record; success when it makes every record.
Error ListRejection(const std::vector<Plugin>& records);

// The plugins of a list of the program directory, to run them; a refusal
// names the record that rejected the list (as ListRejection does).
Result<PluginPtrs> LoadListToRun(std::string_view Namespace, std::string_view stage);

// Reads a list file of the program directory (loadPlugins) or at `path` and
// creates its plugins in file order. Any read or decoding error, or the
// factory's error for any one record, fails the whole list.
Result<PluginPtrs> loadPlugins(std::string_view Namespace, std::string_view stage);
Result<PluginPtrs> loadPluginsByPath(std::string_view path);

// Runs a list file (at `fullPath`, or Namespace_stage of the program
// directory) with failure records kept. A list that cannot be loaded runs
// nothing and its error is returned unlogged; otherwise the error of a
// must-succeed plugin that stopped the list.
Error ExecutePlugins(std::string_view fullPath, std::string_view Namespace, std::string_view stage);

// Runs loaded plugins in order; an empty `stage` runs all of them, otherwise
// plugins of another stage are skipped. Returns the error of the first
// must-succeed plugin that fails its check or its work.
Error executePlgs(PluginPtrs& plugins, std::string_view stage, bool saveFailedPlg, bool cleanFailedPlg);

// Creates and runs one plugin by name (must-succeed off). Returns "invalid
// plugin name" for a name that is not three parts, the factory's error, the
// parameter check's error, or the error of Execute.
Error ExecutePlugin(std::string_view Name, std::string_view Frequency, int32_t NeedReboot,
                    int32_t MustSucceed, ParamList Params);
// ExecutePlugin for an ISO-mode call: on success the plugin's result line,
// empty when it has none.
Result<std::string> ExecutePluginForResultLine(std::string_view Name, std::string_view Frequency, ParamList Params);

// Splits at every "_" like the list names are built; {"a"} for "a".
std::vector<std::string> SplitName(std::string_view name);

// The program directory on the guest's system disk, where ISO-mode calls
// queue their plugins.
std::string GuestProgramDir();

// Replaces a list file with `records`. List files can carry a password, so
// they are readable by the system account and administrators only.
Error writePlgList(std::string_view path, const std::vector<Plugin>& records);

}  // namespace brivel::plugin
