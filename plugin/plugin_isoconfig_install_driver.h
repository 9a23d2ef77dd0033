// Plugin_IsoConfig_InstallDriver: installs the paravirtual drivers into the offline guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_InstallDriver : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_InstallDriver", kRuleIsoDriver, 4};
  explicit Plugin_IsoConfig_InstallDriver(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
