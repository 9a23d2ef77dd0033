// PE files with a chosen version resource inside a test machine.
#pragma once

#include <string>

#include "tests/support/test_machine.h"
#include "tools/pegen/pegen.h"

namespace brivel::testing {

// Writes a PE image built from `options` at a Windows path of `machine`,
// creating the parent directories.
void WritePeFile(const TestMachine& machine, const std::string& windows_path, const pegen::PeOptions& options);

// Writes a driver image (x64, .sys) whose file version is `version`
// ("a.b.c.d").
void WriteDriverFile(const TestMachine& machine, const std::string& windows_path, const std::string& version);

}  // namespace brivel::testing
