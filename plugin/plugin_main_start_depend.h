// Plugin_Main_StartDepend: starts the services the agent's work depends on.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_StartDepend : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_StartDepend", kRuleMain, 0};
  explicit Plugin_Main_StartDepend(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
