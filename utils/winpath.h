// Lexical handling of Windows paths; no file system access.
#pragma once

#include <string>
#include <string_view>

namespace brivel::utils {

// Cleans a Windows path lexically: both separators become '\', repeated
// separators collapse, "." elements go and ".." removes the element before
// it (never above the root). An empty path gives ".".
std::string CleanWinPath(std::string_view path);

// Joins `dir` and `name` with '\' and cleans the result; an empty part is
// left out.
std::string JoinWinPath(std::string_view dir, std::string_view name);

}  // namespace brivel::utils
