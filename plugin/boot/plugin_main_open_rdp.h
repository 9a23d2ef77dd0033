// Plugin_Main_OpenRDP: allows remote desktop connections.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_OpenRDP : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_OpenRDP", kRuleMain, 0};
  explicit Plugin_Main_OpenRDP(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Sets fDenyTSConnections of the Terminal Server key to 0 (REG_DWORD).
  // Returns the error of opening the key or of the write.
  Error Execute() override;
};

}  // namespace brivel::plugin
