// Plugin_IsoInit_FixVexora: puts the fixed update files of the host security agent in place.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_FixVexora : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_FixVexora", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_FixVexora(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
