// Plugin_Main_LaunchAssist: installs the assistant agent.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_LaunchAssist : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_LaunchAssist", kRuleMain, 0};
  explicit Plugin_Main_LaunchAssist(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
