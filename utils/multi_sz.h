// REG_MULTI_SZ data: UTF-16LE strings, each ending in a NUL, and one more
// NUL after the last.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

namespace brivel::utils {

// Encodes `strings` (UTF-8). An empty list is one NUL. A string that is
// empty or holds a NUL cannot be stored: ERROR_INVALID_PARAMETER (87).
Result<std::vector<uint8_t>> EncodeMultiSz(const std::vector<std::string>& strings);
// Decodes to UTF-8 strings, up to the first empty string or the end of the
// data; a missing final NUL is tolerated, an odd last byte ignored.
std::vector<std::string> DecodeMultiSz(std::span<const uint8_t> data);

}  // namespace brivel::utils
