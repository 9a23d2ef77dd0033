// Plugin_IsoInit_RemoveReadOnly: makes the paravirtual driver files writable.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_RemoveReadOnly : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_RemoveReadOnly", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_RemoveReadOnly(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
