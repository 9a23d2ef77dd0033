// A new, empty registry hive file image (regf format 1.5): the base block
// and one 4 KiB bin holding the root key, its security cell and free space.
// Hive libraries can open but not create hives, so new hive files start
// from this image.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::platform {

// The bytes of an empty hive whose root key is named `root_name` (1 to 255
// printable ASCII characters), with `filetime` as the write time of the base
// block and the root key. Bad name: ERROR_INVALID_PARAMETER (87).
Result<std::vector<uint8_t>> EmptyHiveImage(std::string_view root_name, uint64_t filetime = 0);

}  // namespace brivel::platform
