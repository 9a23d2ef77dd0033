// Plugin_IsoInit_ExtendSystemVolume: extends the guest's system volume over
// free space when it is nearly full, and the extension routine other plugins
// share.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugin/plugin.h"

namespace brivel::plugin {

// A system volume with this much free space (MiB) is left as it is.
inline constexpr uint64_t kSysvolumeEnoughFreeMiB = 5120;

// Extends the volume of the guest system disk with diskpart. Unless `force`,
// first asks for the drive's free space and skips the extension (success)
// at 5120 MiB or more. `plugin` names the caller in the error of a bad
// drive letter. Returns the free-space query's error or diskpart's start or
// exit error; diskpart's output is logged only on success.
Error extendSysvolume(bool force, std::string_view plugin = "extendSysvolume");

class Plugin_IsoInit_ExtendSystemVolume : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_ExtendSystemVolume", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_ExtendSystemVolume(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // extendSysvolume without force.
  Error Execute() override;
};

}  // namespace brivel::plugin
