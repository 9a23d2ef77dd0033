// Transaction logs of regf hives made for tests, in both formats, from two
// versions of a hive: the log that turns the first into the second, as
// Windows writes it before it writes the hive. And the real hives of
// tests/data/realdata, unpacked for a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brivel::testing {

using HiveBytes = std::vector<uint8_t>;

struct RegfLogPage {
  uint32_t offset = 0;  // in the hive bins data
  HiveBytes bytes;
};

// An entry of a new-format log.
struct RegfLogEntry {
  uint32_t sequence = 0;
  uint32_t bins_size = 0;  // of the hive after the entry
  std::vector<RegfLogPage> pages;
};

// The entry numbered `sequence` that turns hive `before` into `after`: the
// 4 KiB pages of the hive bins that differ (or that `before` lacks).
RegfLogEntry DiffEntry(const HiveBytes& before, const HiveBytes& after, uint32_t sequence);

// A new-format log of the hive `hive` holding `entries` with their hashes;
// `starts`, when given, receives each entry's offset in the log.
HiveBytes NewFormatLog(const HiveBytes& hive, const std::vector<RegfLogEntry>& entries,
                       std::vector<size_t>* starts = nullptr);

// A complete old-format log numbered `sequence` that turns `before` into
// `after`: the 512-byte sectors of the hive bins that differ.
HiveBytes OldFormatLog(const HiveBytes& before, const HiveBytes& after, uint32_t sequence);

// `hive` with these base block sequence numbers and its checksum fixed.
HiveBytes WithSequence(HiveBytes hive, uint32_t primary, uint32_t secondary);

// Little-endian fields of a hive or log.
uint32_t Get32(const HiveBytes& bytes, size_t at);
void Put32(HiveBytes& bytes, size_t at, uint32_t value);

// A whole host file; throws when it cannot be read or written.
HiveBytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const HiveBytes& bytes);


// The numbers of keys and values of a hive file, read with hivex.
struct HiveCounts {
  size_t keys = 0;
  size_t values = 0;
};
HiveCounts CountHive(const std::string& path);

}  // namespace brivel::testing
