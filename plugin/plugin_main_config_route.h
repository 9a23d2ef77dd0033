// Plugin_Main_ConfigRoute: adds a persistent route.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigRoute : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigRoute", kRuleMain, 4};
  explicit Plugin_Main_ConfigRoute(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
