// Plugin_IsoInit_ExtendSystemVolume: extends the guest's system volume over
// free space when it is nearly full.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_ExtendSystemVolume : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_ExtendSystemVolume", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_ExtendSystemVolume(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // extendSysvolume without force.
  Error Execute() override;
};

}  // namespace brivel::plugin
