// The entry point's sequence, callable from tests of the real binary.
#pragma once

#include <string>
#include <vector>

namespace brivel::app {

// Text logged in place of a command line that holds a password.
inline constexpr const char* kMaskedCommandLine =
    "X:\\zorvik\\brivel\\brivel_new.exe config windowsXXX passwd <user_name> <password>";

// The parameter record for the arguments (program path included).
std::string ParameterRecord(const std::vector<std::string>& args);

// Runs the start-up sequence and the dispatch. Returns the exit code: 0,
// or the code of an unexpected error the boot-time branch met
// (last_resort.h).
int Main(const std::vector<std::string>& args);

// Main behind the last resort: an exception out of it is reported and its
// exit code returned (in ISO mode after the exit line "<code>:failed").
int GuardedMain(const std::vector<std::string>& args);

}  // namespace brivel::app
