// Plugin_IsoInit_RemoveOldApp: removes registry traces of older guest agents.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_RemoveOldApp : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_RemoveOldApp", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_RemoveOldApp(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
