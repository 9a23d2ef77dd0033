// Plugin_Main_NetworkClean: resets every adapter to DHCP.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_NetworkClean : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_NetworkClean", kRuleMain, 0};
  explicit Plugin_Main_NetworkClean(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Returns every adapter of the script variant to DHCP for addresses and
  // DNS servers. Returns the error of PowerShell.
  Error Execute() override;
};

}  // namespace brivel::plugin
