// Plugin_IsoConfig_D2sFix: rebuilds the boot configuration of the offline guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_D2sFix : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_D2sFix", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_D2sFix(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Deletes the default boot entry and rebuilds the boot files from the
  // guest's Windows folder through cmd.exe. Returns the script's error.
  Error Execute() override;
};

}  // namespace brivel::plugin
