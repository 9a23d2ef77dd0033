// Registry hive fixtures for tests: hive files written into an emulated
// machine from hive text (syntax: tools/hivegen/README.md), and values read
// back straight from the files, without the agent's registry code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "tools/hivegen/hive_text.h"

namespace brivel::testing {

// A SYSTEM hive with Select\Current = 1 and an empty ControlSet001\Services.
inline constexpr char kBasicSystemHive[] =
    "[Select]\n"
    "\"Current\"=dword:00000001\n"
    "[ControlSet001\\Services]\n";

// The file of hive `name` ("SYSTEM", "SOFTWARE") of the Windows on `drive`.
std::string HivePath(char drive, const std::string& name);

// Writes a hive file at `windows_path` of the machine from hive text,
// creating its directories. Throws on bad text or a failed write.
void WriteHive(const TestMachine& machine, const std::string& windows_path, const std::string& text);

// The whole hive as hive text (keys in registry order).
std::string DumpHive(const TestMachine& machine, const std::string& windows_path);

// One value; nullopt when the file, key or value is missing.
std::optional<hivegen::HiveValue> ReadHiveValue(const TestMachine& machine, const std::string& windows_path,
                                                const std::string& key, const std::string& name);
// A REG_DWORD / REG_QWORD value; nullopt when missing or of another type.
std::optional<uint64_t> ReadHiveInteger(const TestMachine& machine, const std::string& windows_path,
                                        const std::string& key, const std::string& name);
// A REG_SZ / REG_EXPAND_SZ value; nullopt when missing or of another type.
std::optional<std::string> ReadHiveString(const TestMachine& machine, const std::string& windows_path,
                                          const std::string& key, const std::string& name);
// Subkey names in registry order; nullopt when the key is missing.
std::optional<std::vector<std::string>> ReadHiveSubKeys(const TestMachine& machine, const std::string& windows_path,
                                                        const std::string& key);
// The names of a key's values in stored order; nullopt when the key is missing.
std::optional<std::vector<std::string>> ReadHiveValueNames(const TestMachine& machine,
                                                           const std::string& windows_path, const std::string& key);

}  // namespace brivel::testing
