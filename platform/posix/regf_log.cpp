#include "platform/posix/regf_log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/little_endian.h"

namespace brivel::platform::posix {
namespace {

constexpr size_t kBaseBlockSize = 4096;
constexpr size_t kLogHeaderSize = 512;  // a log's copy of the base block
constexpr size_t kSectorSize = 512;
constexpr size_t kBinsAlignment = 4096;
constexpr size_t kPageSize = 4096;  // what a new-format entry logs at a time
constexpr size_t kEntryHeaderSize = 40;
constexpr size_t kPageReferenceSize = 8;
constexpr size_t kChecksumOffset = 508;
constexpr size_t kPrimarySequenceOffset = 4;
constexpr size_t kSecondarySequenceOffset = 8;
constexpr size_t kBinsSizeOffset = 40;
constexpr uint64_t kLogHashSeed = 0x82EF4D887A4E55C5;

using Bytes = std::span<const uint8_t>;

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
bool Tagged(Bytes b, size_t at, const char (&tag)[5]) {
  return b.size() >= at + 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void MarvinBlock(uint32_t& lo, uint32_t& hi) {
  hi ^= lo;
  lo = Rotl(lo, 20);
  lo += hi;
  hi = Rotl(hi, 9);
  hi ^= lo;
  lo = Rotl(lo, 27);
  lo += hi;
  hi = Rotl(hi, 19);
}

// Bytes of the hive bins data written by a log: `bytes` at `offset`.
struct Page {
  size_t offset;
  Bytes bytes;
};

// One unit of recovery: a new-format entry, or a whole old-format log.
struct Entry {
  uint32_t sequence;
  uint32_t bins_size;
  std::vector<Page> pages;
};

// What a log offers, and why its entries end where they end.
struct LogScan {
  std::vector<Entry> entries;
  uint32_t older = 0;  // valid entries older than the hive
  std::string end;
};

bool GoodBinsSize(uint32_t size, size_t limit) { return size > 0 && size % kBinsAlignment == 0 && size <= limit; }

// The checks of one new-format entry at `at`; on success `entry` is filled.
// The reason it is refused otherwise.
std::string ReadEntry(Bytes log, size_t at, size_t limit, Entry& entry) {
  if (log.size() - at < kEntryHeaderSize || !Tagged(log, at, "HvLE")) return "no entry";
  const uint32_t size = LittleEndian32(log, at + 4);
  if (size < kEntryHeaderSize || size % kSectorSize != 0 || size > log.size() - at) return "bad size";
  const Bytes e = log.subspan(at, size);
  entry.sequence = LittleEndian32(e, 12);
  entry.bins_size = LittleEndian32(e, 16);
  if (!GoodBinsSize(entry.bins_size, limit)) return "bad hive bins size";
  const uint32_t count = LittleEndian32(e, 20);
  if (count > (size - kEntryHeaderSize) / kPageReferenceSize) return "bad page count";
  size_t data = kEntryHeaderSize + size_t{count} * kPageReferenceSize;
  entry.pages.clear();
  // The references are checked before the hashes read the whole entry: a
  // hostile entry costs no more than its header and references.
  for (uint32_t i = 0; i < count; ++i) {
    const size_t ref = kEntryHeaderSize + size_t{i} * kPageReferenceSize;
    const uint32_t offset = LittleEndian32(e, ref);
    const uint32_t length = LittleEndian32(e, ref + 4);
    // Windows logs whole pages.
    if (length == 0 || length % kPageSize != 0) return "bad page size";
    if (offset > entry.bins_size || length > entry.bins_size - offset || length > size - data)
      return "page out of bounds";
    entry.pages.push_back({offset, e.subspan(data, length)});
    data += length;
  }
  if (RegfLogHash(e.first(32)) != LittleEndian64(e, 32) ||
      RegfLogHash(e.subspan(kEntryHeaderSize)) != LittleEndian64(e, 24))
    return "bad hash";
  return {};
}

// New format: entries back to back from the end of the log's base block.
LogScan ScanNewLog(Bytes log, uint32_t first, size_t limit) {
  LogScan scan;
  size_t at = kLogHeaderSize;
  bool any = false;
  uint32_t previous = 0;
  for (;;) {
    Entry entry;
    std::string refused = ReadEntry(log, at, limit, entry);
    if (refused.empty() && any && entry.sequence != previous + 1) refused = "out of sequence";
    if (!refused.empty()) {
      scan.end = refused + " at offset " + std::to_string(at);
      return scan;
    }
    at += LittleEndian32(log, at + 4);
    any = true;
    previous = entry.sequence;
    if (entry.sequence >= first) scan.entries.push_back(std::move(entry));
    else ++scan.older;
  }
}

// Old format: a complete log (equal sequence numbers, valid checksum) holds
// one set of dirty sectors: "DIRT", a bitmap with a bit for each sector of
// the hive bins, and the dirty sectors from the next sector boundary.
LogScan ScanOldLog(Bytes log, uint32_t first, size_t limit) {
  LogScan scan;
  if (RegfBaseBlockChecksum(log) != LittleEndian32(log, kChecksumOffset)) {
    scan.end = "bad base block checksum";
    return scan;
  }
  const uint32_t sequence = LittleEndian32(log, kPrimarySequenceOffset);
  if (sequence != LittleEndian32(log, kSecondarySequenceOffset)) {
    scan.end = "incomplete";
    return scan;
  }
  Entry entry{sequence, LittleEndian32(log, kBinsSizeOffset), {}};
  if (!GoodBinsSize(entry.bins_size, limit)) {
    scan.end = "bad hive bins size";
    return scan;
  }
  const size_t sectors = entry.bins_size / kSectorSize;
  const size_t bitmap = kLogHeaderSize + 4;
  if (log.size() - bitmap < sectors / 8) {
    scan.end = "truncated dirty vector";
    return scan;
  }
  size_t data = (bitmap + sectors / 8 + kSectorSize - 1) / kSectorSize * kSectorSize;
  for (size_t s = 0; s < sectors; ++s) {
    if ((log[bitmap + s / 8] & (1u << (s % 8))) == 0) continue;
    if (data > log.size() || log.size() - data < kSectorSize) {
      scan.end = "truncated sectors";
      return scan;
    }
    Bytes sector = log.subspan(data, kSectorSize);
    data += kSectorSize;
    // Neighbouring sectors are one page: fewer pages to keep and copy.
    Page* last = entry.pages.empty() ? nullptr : &entry.pages.back();
    if (last != nullptr && last->offset + last->bytes.size() == s * kSectorSize &&
        last->bytes.data() + last->bytes.size() == sector.data()) {
      last->bytes = Bytes(last->bytes.data(), last->bytes.size() + kSectorSize);
    } else {
      entry.pages.push_back({s * kSectorSize, sector});
    }
  }
  if (sequence >= first) scan.entries.push_back(std::move(entry));
  else scan.end = "older than the hive";
  return scan;
}

LogScan ScanLog(Bytes log, uint32_t first, size_t limit) {
  LogScan scan;
  if (log.empty()) scan.end = "empty";
  else if (log.size() < kLogHeaderSize || !Tagged(log, 0, "regf")) scan.end = "no base block";
  else if (log.size() > kMaxRegfHiveBytes) scan.end = "too large";
  else if (Tagged(log, kLogHeaderSize, "HvLE")) return ScanNewLog(log, first, limit);
  else if (Tagged(log, kLogHeaderSize, "DIRT")) return ScanOldLog(log, first, limit);
  else scan.end = "no entries";
  return scan;
}

size_t PageBytes(const Entry& entry) {
  size_t bytes = 0;
  for (const Page& page : entry.pages) bytes += page.bytes.size();
  return bytes;
}

// The entries that apply, in order: from the lowest number, while each
// follows the one before (a number met twice is one entry), and while the
// hive bins they set fit in the hive's own and the pages logged so far:
// Windows logs every page it adds, so more would be bins no log holds.
std::vector<const Entry*> Chain(const std::vector<LogScan>& scans, size_t hive_bins) {
  std::vector<const Entry*> all;
  for (const auto& scan : scans) {
    for (const auto& entry : scan.entries) all.push_back(&entry);
  }
  std::stable_sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) { return a->sequence < b->sequence; });
  std::vector<const Entry*> chain;
  uint64_t available = hive_bins;
  for (const Entry* entry : all) {
    if (!chain.empty() && entry->sequence == chain.back()->sequence) continue;
    if (!chain.empty() && entry->sequence != chain.back()->sequence + 1) break;
    available += PageBytes(*entry);
    if (entry->bins_size > available) break;
    chain.push_back(entry);
  }
  return chain;
}

// The hive with the entries applied. The file never shrinks in between: a
// hive that shrinks and grows again gets its new bins from the log anyway,
// and zeroing what came back would cost a pass for each entry.
std::vector<uint8_t> Apply(Bytes hive, const std::vector<const Entry*>& chain) {
  std::vector<uint8_t> out(hive.begin(), hive.end());
  for (const Entry* entry : chain) {
    if (out.size() < kBaseBlockSize + entry->bins_size) out.resize(kBaseBlockSize + entry->bins_size);
    for (const Page& page : entry->pages) {
      std::copy(page.bytes.begin(), page.bytes.end(), out.begin() + static_cast<ptrdiff_t>(kBaseBlockSize + page.offset));
    }
  }
  out.resize(kBaseBlockSize + chain.back()->bins_size);
  return out;
}

}  // namespace

uint64_t RegfLogHash(std::span<const uint8_t> bytes) {
  uint32_t lo = static_cast<uint32_t>(kLogHashSeed);
  uint32_t hi = static_cast<uint32_t>(kLogHashSeed >> 32);
  size_t at = 0;
  for (; bytes.size() - at >= 4; at += 4) {
    lo += LittleEndian32(bytes, at);
    MarvinBlock(lo, hi);
  }
  uint32_t last = 0x80;
  switch (bytes.size() - at) {
    case 1: last = 0x8000 | bytes[at]; break;
    case 2: last = 0x800000 | bytes[at] | (bytes[at + 1] << 8); break;
    case 3: last = 0x80000000u | bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16); break;
    default: break;
  }
  lo += last;
  MarvinBlock(lo, hi);
  MarvinBlock(lo, hi);
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t RegfBaseBlockChecksum(std::span<const uint8_t> base_block) {
  uint32_t sum = 0;
  for (size_t at = 0; at < kChecksumOffset; at += 4) sum ^= LittleEndian32(base_block, at);
  if (sum == 0) return 1;
  if (sum == 0xFFFFFFFF) return 0xFFFFFFFE;
  return sum;
}

bool IsDirtyHive(std::span<const uint8_t> hive) {
  return hive.size() >= kLogHeaderSize && Tagged(hive, 0, "regf") &&
         LittleEndian32(hive, kPrimarySequenceOffset) != LittleEndian32(hive, kSecondarySequenceOffset);
}

Result<RegfReplay> ReplayRegfLogs(std::span<const uint8_t> hive, std::span<const std::span<const uint8_t>> logs) {
  if (hive.size() < kBaseBlockSize || !Tagged(hive, 0, "regf")) return Error::Text("not a regf hive");
  if (hive.size() > kMaxRegfHiveBytes) return Error::Text("hive over " + std::to_string(kMaxRegfHiveBytes) + " bytes");
  if (!IsDirtyHive(hive)) return Error::Text("hive not dirty");
  const size_t limit = kMaxRegfHiveBytes - kBaseBlockSize;
  const uint32_t first = LittleEndian32(hive, kSecondarySequenceOffset);
  std::vector<LogScan> scans;
  for (Bytes log : logs) scans.push_back(ScanLog(log, first, limit));
  const auto chain = Chain(scans, hive.size() - kBaseBlockSize);
  if (chain.empty()) {
    std::string why = "no log entry from sequence number " + std::to_string(first);
    if (!scans.empty() && std::any_of(scans.begin(), scans.end(), [](const LogScan& s) { return !s.entries.empty(); }))
      why += " within the pages the logs hold";
    for (size_t i = 0; i < scans.size(); ++i) {
      why += "; log " + std::to_string(i + 1) + ": ";
      if (scans[i].older > 0) why += std::to_string(scans[i].older) + " older entries, then ";
      why += scans[i].end;
    }
    return Error::Text(why);
  }
  RegfReplay replay;
  replay.hive = Apply(hive, chain);
  replay.entries = static_cast<uint32_t>(chain.size());
  replay.sequence = chain.back()->sequence + 1;
  Put32(replay.hive, kPrimarySequenceOffset, replay.sequence);
  Put32(replay.hive, kSecondarySequenceOffset, replay.sequence);
  Put32(replay.hive, kBinsSizeOffset, chain.back()->bins_size);
  Put32(replay.hive, kChecksumOffset, RegfBaseBlockChecksum(replay.hive));
  return replay;
}

}  // namespace brivel::platform::posix
