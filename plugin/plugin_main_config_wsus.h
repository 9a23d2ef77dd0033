// Plugin_Main_ConfigWsus: sets the update server of the guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigWsus : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigWsus", kRuleMain, 2};
  explicit Plugin_Main_ConfigWsus(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
