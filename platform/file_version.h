// The version resource of a PE file, as version.dll hands it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brivel::platform {

// Size of the version resource block; 0 when the file has none or cannot be
// read (GetFileVersionInfoSizeW).
uint32_t GetFileVersionInfoSize(std::string_view path);
// Reads the block into `data`, which must hold at least the size above
// (GetFileVersionInfoW). `data` is left as it was on failure.
bool GetFileVersionInfo(std::string_view path, std::vector<uint8_t>& data);
// Locates the root value (sub-block "\") of a block (VerQueryValueW): its
// offset inside the block and its length. False when the query fails.
bool VerQueryRootValue(const std::vector<uint8_t>& block, size_t* offset, size_t* length);

}  // namespace brivel::platform
