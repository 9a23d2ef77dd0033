// The paths the agent uses in a guest, as the tests name them: written out
// here once, not taken from the agent's own constants, so that a wrong
// constant of the agent fails the tests instead of moving them along.
#pragma once

#include <string>

namespace brivel::testing {

// The agent's data directory on a drive, without the drive.
inline constexpr char kDataDirNoDrive[] = "\\ProgramData\\zorvik\\brivel";
// The maker's directory above it, which other tools of the maker share.
inline const std::string kMakerDir = "C:\\ProgramData\\zorvik";
// The data directory on the system drive c, where the agent's program lives.
inline const std::string kProg = kMakerDir + "\\brivel";
// The installed agent.
inline const std::string kAgentExe = kProg + "\\brivel.exe";
// The service command line the ISO mode installs, in the case it writes it.
inline const std::string kIsoServiceImage = "c:\\ProgramData\\zorvik\\brivel\\brivel.exe service";

// The data directory on `drive` ('D' gives "D:\ProgramData\zorvik\brivel").
inline std::string DataDirOn(char drive) { return std::string(1, drive) + ":" + kDataDirNoDrive; }

}  // namespace brivel::testing
