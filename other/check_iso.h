// ISO-mode detection and the system-disk letter, fixed at process start.
#pragma once

#include <cstdint>
#include <string_view>

namespace brivel::other {

// True when the running system is an ISO environment (registry switch
// HKLM\SYSTEM "isoMode" not zero).
bool IsIsoMode();
// The system-disk letter: in ISO mode the attached guest disk, otherwise the
// running system's own drive; one lower-case ASCII letter.
char SystemDisk();

// The detection steps behind the two values, evaluated on every call.
bool isIsoMode();
char findGuestOsSystemDisk(bool iso_mode);

}  // namespace brivel::other
