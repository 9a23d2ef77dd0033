// The extension of the guest's system volume that the volume plugins share.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace brivel::plugin {

// A system volume with this much free space (MiB) is left as it is.
inline constexpr uint64_t kSysvolumeEnoughFreeMiB = 5120;

// Extends the volume of the guest system disk with diskpart. Unless `force`,
// first asks for the drive's free space and skips the extension (success)
// at 5120 MiB or more. `plugin` names the caller in the error of a bad
// drive letter. Returns the free-space query's error or diskpart's start or
// exit error; diskpart's output is logged only on success.
Error extendSysvolume(bool force, std::string_view plugin = "extendSysvolume");

}  // namespace brivel::plugin
