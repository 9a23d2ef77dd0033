// Registry key paths: names separated by backslashes. Shared by the registry
// emulation and the hive tools.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brivel::platform {

// The names of `path` in order; empty names (doubled, leading or trailing
// backslashes) are skipped.
std::vector<std::string> SplitKeyPath(std::string_view path);

}  // namespace brivel::platform
