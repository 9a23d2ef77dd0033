// The plugin factory: turns a record into a runnable plugin by its name.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "plugin/framework/plugin.h"

namespace brivel::plugin {

// The three errors of the factory; callers log their texts and pass them on.
Error ErrPluginInvalidStage();      // "invalid plugin stage"
Error ErrPluginInvalidFrequency();  // "invalid plugin frequency"
Error ErrPluginInvalidName();       // "invalid plugin name"

// One plugin the factory can make.
struct PluginEntry {
  const PluginKind* kind;
  std::unique_ptr<IPlugin> (*make)(Plugin record);
};

// Every plugin the agent knows, in table order. Defined beside the plugins
// (plugin/plugin_table.cpp): the framework includes none of them.
std::span<const PluginEntry> PluginTable();

// Checks the stage, then the frequency, then the name (exact, against the
// table of 40) and makes the plugin of that name with a copy of the record.
// Fails with exactly one of the three errors above; logs nothing. The stage
// is not compared with the name: the plugin's own CheckParams does that.
Result<std::unique_ptr<IPlugin>> createPlugin(Plugin plugin);

// The 40 plugin names of the table, in table order.
std::vector<std::string_view> PluginNames();

// Test seam, unused by the agent. While set, every plugin createPlugin makes
// runs `hook` in place of its own Execute; the table, the checks and every
// other operation stay the real ones. An empty hook removes it.
using ExecuteHook = std::function<Error(const IPlugin&)>;
void SetExecuteHookForTesting(ExecuteHook hook);

}  // namespace brivel::plugin
