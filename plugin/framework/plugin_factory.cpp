/*
 * Turns plugin records into runnable plugins by searching the table that PluginTable supplies, so
 * the framework needs no include of a concrete plugin. A record passes the stage and frequency
 * checks before its name is looked up, and the matching entry's make function takes it over. When
 * a test hook is set, the new plugin is wrapped so that only Execute is diverted to the hook.
 */
#include "plugin/framework/plugin_factory.h"

#include <string>

namespace brivel::plugin {

Error ErrPluginInvalidStage() { return Error::Text("invalid plugin stage"); }
Error ErrPluginInvalidFrequency() { return Error::Text("invalid plugin frequency"); }
Error ErrPluginInvalidName() { return Error::Text("invalid plugin name"); }

namespace {

// Holds the hook in a function-local static, which is built on first use and so does not depend on
// the start-up order of other globals.
ExecuteHook& Hook() {
  static ExecuteHook hook;
  return hook;
}

// A plugin whose Execute is the test hook; the rest is the real plugin.
class HookedPlugin : public IPlugin {
 public:
  HookedPlugin(std::unique_ptr<IPlugin> inner, ExecuteHook hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  bool CannotFail() const override { return inner_->CannotFail(); }
  Error CheckParams() const override { return inner_->CheckParams(); }
  Error CheckValues() const override { return inner_->CheckValues(); }
  // The hook receives the real inner plugin, so it can still read its name, stage and record.
  Error Execute() override { return hook_(*inner_); }
  std::string GetFrequency() const override { return inner_->GetFrequency(); }
  std::string GetName() const override { return inner_->GetName(); }
  std::string GetPlugJson() const override { return inner_->GetPlugJson(); }
  std::string GetStage() const override { return inner_->GetStage(); }
  bool RebootRequired() const override { return inner_->RebootRequired(); }
  std::string ResultLine() const override { return inner_->ResultLine(); }

 private:
  std::unique_ptr<IPlugin> inner_;
  ExecuteHook hook_;
};

bool IsStage(std::string_view s) {
  return s == kStageIsoConfig || s == kStageIsoInit || s == kStageMain;
}

bool IsFrequency(std::string_view f) { return f == kFrequencyFirstStart || f == kFrequencyPerStart; }

}  // namespace

Result<std::unique_ptr<IPlugin>> createPlugin(Plugin plugin) {
  if (!IsStage(plugin.Stage)) return ErrPluginInvalidStage();
  if (!IsFrequency(plugin.Frequency)) return ErrPluginInvalidFrequency();
  for (const auto& entry : PluginTable()) {
    if (entry.kind->name != plugin.Name) continue;
    // The record is moved away only at the matching entry, and both paths below return, so no
    // later turn of the loop reads the emptied record.
    std::unique_ptr<IPlugin> made = entry.make(std::move(plugin));
    // The wrapper keeps its own copy of the hook: changing or removing the hook later affects only
    // plugins made after that.
    if (Hook()) return std::unique_ptr<IPlugin>(std::make_unique<HookedPlugin>(std::move(made), Hook()));
    return made;
  }
  return ErrPluginInvalidName();
}

std::vector<std::string_view> PluginNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : PluginTable()) names.push_back(entry.kind->name);
  return names;
}

void SetExecuteHookForTesting(ExecuteHook hook) { Hook() = std::move(hook); }

}  // namespace brivel::plugin
