// Plugin_Main_ExtendVolume: extends the system volume of the running guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ExtendVolume : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ExtendVolume", kRuleMain, 0};
  explicit Plugin_Main_ExtendVolume(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // extendSysvolume forced: diskpart extends the volume of the system-disk
  // letter whatever its free space. Returns diskpart's start or exit error.
  Error Execute() override;
};

}  // namespace brivel::plugin
