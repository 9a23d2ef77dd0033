// Plugin_IsoConfig_D2sFix: rebuilds the boot configuration of the offline guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_D2sFix : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_D2sFix", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_D2sFix(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
