// Case-insensitive names as Windows compares them (registry keys, value
// names, file names). Internal to the posix backend.
#pragma once

#include <string>
#include <string_view>

namespace brivel::platform::posix {

// The upper-case form of a UTF-8 name as Windows builds it: each UTF-16 code
// unit is mapped by its simple one-to-one upper case, so "ß" stays "ß" and
// characters beyond the Basic Multilingual Plane stay as they are. Bytes that
// are not UTF-8 are kept unchanged. Never fails.
std::string FoldCase(std::string_view name);

// True when the names are equal ignoring case as above.
bool SameName(std::string_view a, std::string_view b);

}  // namespace brivel::platform::posix
