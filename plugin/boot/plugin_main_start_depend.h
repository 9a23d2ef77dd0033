// Plugin_Main_StartDepend: starts the services the agent's work depends on.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_StartDepend : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_StartDepend", kRuleMain, 0};
  explicit Plugin_Main_StartDepend(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Sets iphlpsvc, dhcp and W32Time, in this order, to start automatically
  // and starts each one that is not running, with PowerShell. A failing step
  // does not stop the script; returns PowerShell's error.
  Error Execute() override;
};

}  // namespace brivel::plugin
