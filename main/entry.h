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

// Runs the start-up sequence and the dispatch; the process then ends with 0.
void Main(const std::vector<std::string>& args);

}  // namespace brivel::app
