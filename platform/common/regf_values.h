// Registry value data in Windows' own encodings: strings in UTF-16LE with a
// terminating NUL, REG_MULTI_SZ as NUL-separated strings ending in an empty
// one, numbers little endian. Shared by the backends and the hive tools.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::platform {

// REG_SZ / REG_EXPAND_SZ data: UTF-16LE with one terminating NUL.
std::vector<uint8_t> EncodeSz(std::string_view utf8);
// The text up to the first NUL (or the end); an odd last byte is ignored.
std::string DecodeSz(std::span<const uint8_t> data);

// REG_MULTI_SZ data: each string and a NUL, then one more NUL (an empty list
// is a single NUL). Fails with ERROR_INVALID_PARAMETER (87) when a string is
// empty or holds a NUL, since the list could not be read back.
Result<std::vector<uint8_t>> EncodeMultiSz(const std::vector<std::string>& strings);
// The strings up to the first empty one (the list's end) or the end of data.
std::vector<std::string> DecodeMultiSz(std::span<const uint8_t> data);

std::vector<uint8_t> EncodeDword(uint32_t value);
std::vector<uint8_t> EncodeQword(uint64_t value);
// A 4-byte or 8-byte little-endian number; ERROR_INVALID_DATA (13) for any
// other length.
Result<uint64_t> DecodeInteger(std::span<const uint8_t> data);

}  // namespace brivel::platform
