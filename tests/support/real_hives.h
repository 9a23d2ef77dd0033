// Hives written by Windows itself (tests/data/realdata, xz-compressed):
// unpacked copies for a test's machine, a second reader (hivex's own
// hivexget) and the difference of two states of a hive.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "tests/support/test_machine.h"

namespace brivel::testing {

// Unpacks tests/data/realdata/<name>.xz to the host file `host_path`. The
// originals are never written. Throws when xz fails.
void UnpackRealData(const std::string& name, const std::string& host_path);

// The same over the file `windows_path` of the machine (directories made).
void UnpackRealHive(const TestMachine& machine, const std::string& name, const std::string& windows_path);

// What hivexget prints for value `name` of `key`, without the final line
// end; nullopt when hivexget fails (missing key or value).
std::optional<std::string> HivexGet(const TestMachine& machine, const std::string& windows_path,
                                    const std::string& key, const std::string& name);

// The whole content of a hive file: keys and values with their types and
// data.
struct HiveSnapshot {
  std::set<std::string> keys;    // lower-case paths
  std::set<std::string> values;  // "path|name|type|hex data", path and name in lower case
};
// Throws when the file cannot be read.
HiveSnapshot SnapshotHive(const TestMachine& machine, const std::string& windows_path);

// What differs between two snapshots: "+key <path>", "-key <path>",
// "+value <path>|<name>", "-value <path>|<name>" (a changed value is both).
std::set<std::string> HiveChanges(const HiveSnapshot& before, const HiveSnapshot& after);

}  // namespace brivel::testing
