// Transaction logs of regf hives (<hive>.LOG1 and <hive>.LOG2). Windows
// writes a hive's changes to a log before the hive itself; a hive whose two
// base block sequence numbers differ ("dirty") may hold its last changes only
// in its logs, and Windows replays them when it loads the hive. The emulated
// machine does the same. Everything here works on bytes: no file is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"

namespace brivel::platform::posix {

// Nothing larger is replayed: no hive, no log, and no hive that a log entry
// would make (its base block and hive bins). Real hives stay far below it
// (a SYSTEM hive is tens of MiB). A log entry cannot grow the hive bins
// beyond the hive's own and the page bytes logged up to it either, since
// Windows logs every page it adds.
inline constexpr size_t kMaxRegfHiveBytes = size_t{1} << 30;

// Whether `hive` starts with a regf base block whose sequence numbers differ.
bool IsDirtyHive(std::span<const uint8_t> hive);

struct RegfReplay {
  std::vector<uint8_t> hive;  // the recovered file: base block and hive bins, clean
  uint32_t entries = 0;       // log entries applied
  uint32_t sequence = 0;      // both sequence numbers now: one past the last entry applied
};

// Applies the entries of `logs` (the contents of the hive's logs; either
// format, in any order, empty ones allowed) to the dirty hive `hive`, as
// Windows recovers a hive: the valid entries whose sequence number is at
// least the hive's second one, in sequence order while the numbers follow
// each other. A log's entries end at the first that fails its checks
// (signature, size, hashes, its number following the one before, pages
// inside the hive bins; in the new format each page reference a non-zero
// multiple of 4 KiB, checked before the hashes read the entry), and the
// sequence ends at an entry whose hive bins would outgrow the pages logged.
// Fails, with the reasons, when the hive is not a dirty regf hive, is over
// the maximum, or no entry applies.
Result<RegfReplay> ReplayRegfLogs(std::span<const uint8_t> hive, std::span<const std::span<const uint8_t>> logs);

// The hash of log entries: Marvin32 with the seed the logs use.
uint64_t RegfLogHash(std::span<const uint8_t> bytes);
// The checksum of a base block (XOR of its first 127 dwords, 0 and ~0 made
// 1 and ~1). `base_block` holds at least 508 bytes.
uint32_t RegfBaseBlockChecksum(std::span<const uint8_t> base_block);

}  // namespace brivel::platform::posix
