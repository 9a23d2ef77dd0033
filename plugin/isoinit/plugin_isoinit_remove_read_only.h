// Plugin_IsoInit_RemoveReadOnly: makes the paravirtual driver files writable.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_RemoveReadOnly : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_RemoveReadOnly", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_RemoveReadOnly(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Clears the read-only bit of the paravirtual driver files; every file it
  // cannot change is logged. Fails only for a guest disk letter that is not
  // one.
  Error Execute() override;
};

}  // namespace brivel::plugin
