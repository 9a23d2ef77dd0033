// The ISO environment of ISO-mode tests: the running system on X: (its
// SYSTEM hive says isoMode 1, stand-in tools in X:\Windows\System32, a
// serial console file "com1"), the guest's Windows on C: with a SYSTEM hive,
// and the agent's log read back from the guest's data directory.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_machine.h"

namespace brivel::testing {

// Builds the environment with the stand-ins `tools` ("cmd.exe",
// "diskpart.exe") and the guest SYSTEM hive from `guest_system` hive text.
void MakeIsoMachine(TestMachine& machine, const std::vector<std::string>& tools, const std::string& guest_system);

// Every log file of C:\ProgramData\zorvik\brivel\log, concatenated by name.
std::string GuestLog(const TestMachine& machine);

// The messages of the records of `level` ("info", "error"), in order; a
// message that spans lines is cut at its first CRLF.
std::vector<std::string> LogMessages(const TestMachine& machine, const std::string& level);
// The same for record lines given as text (a LogCapture's).
std::vector<std::string> LogMessages(const std::string& log, const std::string& level);

}  // namespace brivel::testing
