// Plugin_IsoConfig_ExtendSysvol: extends the system volume of the offline guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_ExtendSysvol : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_ExtendSysvol", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_ExtendSysvol(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // extendSysvolume forced: the volume is extended whatever its free space.
  Error Execute() override;
};

}  // namespace brivel::plugin
