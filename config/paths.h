// Names of the agent's own files and directories that several layers
// spell. Names only, no code that runs: every layer above platform/ may
// include this header.
#pragma once

#include <string>
#include <string_view>

namespace brivel::config {

// The agent's data directory below a drive's root; on an installed guest
// the program directory is this on the system drive.
inline constexpr std::string_view kDataDir = "\\ProgramData\\zorvik\\brivel";

// kDataDir on drive `disk`: "c:\ProgramData\zorvik\brivel".
inline std::string DataDirOn(char disk) { return std::string(1, disk) + ":" + std::string(kDataDir); }

// A file of the program directory that keeps later starts from running
// cloud-init; ISO mode leaves it when the guest held an older agent.
inline constexpr std::string_view kNoCloudinitMarker = "DONOT_RUN_CLOUDINIT_AFTER_REBOOT";

// The service's image path for the agent executable `exe` installed in the
// data directory, as the guest sees its own disk.
inline std::string ServiceImagePath(std::string_view exe) {
  return DataDirOn('c') + "\\" + std::string(exe) + " service";
}

}  // namespace brivel::config
