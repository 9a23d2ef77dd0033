// Hive files on the host, written and read through hivex directly: fixtures
// for the emulated machine, and an independent check of what the agent's
// registry wrote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "tools/hivegen/hive_text.h"

namespace brivel::hivegen {

// Writes `tree` as a new hive file at host path `path`, replacing any file
// there. Fails with the reason (system number 2 for a missing directory).
Error WriteHiveFile(const std::string& path, const HiveTree& tree, std::string_view root_name = "ROOT");
// ParseHiveText, then WriteHiveFile.
Error WriteHiveFromText(const std::string& path, std::string_view text, std::string_view root_name = "ROOT");

// Every key of the hive file, depth first in registry order, the root first.
Result<HiveTree> ReadHiveFile(const std::string& path);
// FormatHiveText of ReadHiveFile.
Result<std::string> DumpHiveFile(const std::string& path);

// One value of a key (names compared without case). A missing file, key or
// value fails with system number 2.
Result<HiveValue> ReadHiveValue(const std::string& path, std::string_view key_path, std::string_view name);
// The subkeys of a key in registry order; a missing key fails with 2.
Result<std::vector<std::string>> ReadSubKeyNames(const std::string& path, std::string_view key_path);

}  // namespace brivel::hivegen
