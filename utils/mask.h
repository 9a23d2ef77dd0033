// Prefix lengths as dotted IPv4 network masks.
#pragma once

#include <string>

namespace brivel::utils {

// The mask of prefix length `n`: 24 -> "255.255.255.0"; 32 or more gives
// "255.255.255.255", 0 or less "0.0.0.0". Cannot fail.
std::string GetMask(int n);

}  // namespace brivel::utils
