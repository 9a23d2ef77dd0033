/*
 * Serializes registry transaction logs byte by byte from hive images held in memory. For the new
 * format, DiffEntry collects the changed pages and NewFormatLog lays out the entries behind a
 * header; OldFormatLog compares and writes in one pass, by sector. Both start from LogHeader, and
 * both read bins through BinsBytes, whose offsets count from the end of the 4096-byte base block.
 * Checksums and hashes are computed after the fields they cover, an order any change must keep.
 */
#include "tests/support/regf_logs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

#include "platform/posix/regf_log.h"
#include "tools/hivegen/hive_file.h"

namespace brivel::testing {
namespace {

constexpr size_t kBaseBlockSize = 4096;
constexpr size_t kLogHeaderSize = 512;
constexpr size_t kSectorSize = 512;
constexpr size_t kPageSize = 4096;
constexpr uint32_t kNewLogType = 6;
constexpr uint32_t kOldLogType = 1;

void Put64(HiveBytes& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Counts the bins data alone, without the base block.
uint32_t BinsSize(const HiveBytes& hive) { return Get32(hive, 40); }

// The bytes of the hive bins at `offset`, zero beyond the file.
HiveBytes BinsBytes(const HiveBytes& hive, size_t offset, size_t size) {
  // The zero fill gives both sides of a comparison the same length even when one hive is shorter
  // or ends inside the range.
  HiveBytes out(size, 0);
  const size_t from = kBaseBlockSize + offset;
  if (from < hive.size()) std::copy_n(hive.begin() + from, std::min(size, hive.size() - from), out.begin());
  return out;
}

// The log's copy of the base block of `hive`, numbered `sequence`.
HiveBytes LogHeader(const HiveBytes& hive, uint32_t sequence, uint32_t type) {
  // The range is not checked: `hive` must hold at least 512 bytes.
  HiveBytes header(hive.begin(), hive.begin() + kLogHeaderSize);
  Put32(header, 4, sequence);
  Put32(header, 8, sequence);
  Put32(header, 28, type);
  // Comes last because the checksum covers the fields set above.
  Put32(header, 508, platform::posix::RegfBaseBlockChecksum(header));
  return header;
}

}  // namespace

uint32_t Get32(const HiveBytes& b, size_t at) {
  // The top byte is made unsigned before its shift, which could otherwise reach the sign bit of an
  // int. Bytes 78 56 34 12 give 0x12345678; at() throws past the end.
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

void Put32(HiveBytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

RegfLogEntry DiffEntry(const HiveBytes& before, const HiveBytes& after, uint32_t sequence) {
  RegfLogEntry entry;
  entry.sequence = sequence;
  entry.bins_size = BinsSize(after);
  // The size of `after` sets the range, so pages that only a longer `before` has are not logged.
  for (size_t at = 0; at < entry.bins_size; at += kPageSize) {
    HiveBytes page = BinsBytes(after, at, kPageSize);
    // A page past the end of `before` is logged even when it is all zero, since BinsBytes would
    // make both sides equal. With a `before` of 8192 bytes, the page at 4096 is such a page: 4096
    // + 4096 >= 8192.
    if (page != BinsBytes(before, at, kPageSize) || kBaseBlockSize + at >= before.size())
      entry.pages.push_back({static_cast<uint32_t>(at), std::move(page)});
  }
  return entry;
}

HiveBytes NewFormatLog(const HiveBytes& hive, const std::vector<RegfLogEntry>& entries, std::vector<size_t>* starts) {
  // The header carries the number of the first entry; without entries it keeps the hive's own
  // secondary number.
  HiveBytes log = LogHeader(hive, entries.empty() ? Get32(hive, 8) : entries.front().sequence, kNewLogType);
  for (const auto& e : entries) {
    if (starts != nullptr) starts->push_back(log.size());
    // 40 bytes of fixed fields, then 8 bytes for each page (offset and size); the page bytes
    // follow in the same order.
    HiveBytes entry(40 + 8 * e.pages.size(), 0);
    std::memcpy(entry.data(), "HvLE", 4);
    Put32(entry, 8, 1);
    Put32(entry, 12, e.sequence);
    Put32(entry, 16, e.bins_size);
    Put32(entry, 20, static_cast<uint32_t>(e.pages.size()));
    for (size_t i = 0; i < e.pages.size(); ++i) {
      Put32(entry, 40 + 8 * i, e.pages[i].offset);
      Put32(entry, 44 + 8 * i, static_cast<uint32_t>(e.pages[i].bytes.size()));
    }
    for (const auto& p : e.pages) entry.insert(entry.end(), p.bytes.begin(), p.bytes.end());
    // Rounds up to whole sectors: one 4096-byte page makes 40 + 8 + 4096 = 4144 bytes, padded to
    // 4608.
    entry.resize((entry.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
    // The size is known only after the padding, and the second hash covers it.
    Put32(entry, 4, static_cast<uint32_t>(entry.size()));
    // The first hash covers everything from byte 40 on, padding included. The second covers bytes
    // 0 to 31, where the first hash lies at 24, so the two cannot be swapped.
    Put64(entry, 24, platform::posix::RegfLogHash(std::span(entry).subspan(40)));
    Put64(entry, 32, platform::posix::RegfLogHash(std::span(entry).first(32)));
    log.insert(log.end(), entry.begin(), entry.end());
  }
  return log;
}

HiveBytes OldFormatLog(const HiveBytes& before, const HiveBytes& after, uint32_t sequence) {
  HiveBytes log = LogHeader(after, sequence, kOldLogType);
  const size_t sectors = BinsSize(after) / kSectorSize;
  // One bit for each sector after the 4-byte mark: 8192 bytes of bins are 16 sectors, which makes
  // a vector of 6 bytes.
  HiveBytes vector(4 + sectors / 8, 0);
  std::memcpy(vector.data(), "DIRT", 4);
  HiveBytes data;
  for (size_t s = 0; s < sectors; ++s) {
    HiveBytes sector = BinsBytes(after, s * kSectorSize, kSectorSize);
    if (sector == BinsBytes(before, s * kSectorSize, kSectorSize) && kBaseBlockSize + s * kSectorSize < before.size())
      continue;
    // Lowest bit first: sector 10 sets bit 2 of byte 5.
    vector[4 + s / 8] |= static_cast<uint8_t>(1u << (s % 8));
    // Dirty sectors are packed without offsets; only the order of the set bits tells where each
    // belongs.
    data.insert(data.end(), sector.begin(), sector.end());
  }
  log.insert(log.end(), vector.begin(), vector.end());
  // The data starts on a sector boundary: 512 + 6 = 518 bytes are padded to 1024.
  log.resize((log.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
  log.insert(log.end(), data.begin(), data.end());
  return log;
}

HiveBytes WithSequence(HiveBytes hive, uint32_t primary, uint32_t secondary) {
  Put32(hive, 4, primary);
  Put32(hive, 8, secondary);
  Put32(hive, 508, platform::posix::RegfBaseBlockChecksum(hive));
  return hive;
}

HiveBytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return HiveBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const HiveBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out a failed write that the destructor would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

HiveCounts CountHive(const std::string& path) {
  auto tree = hivegen::ReadHiveFile(path);
  if (!tree.ok()) throw std::runtime_error("hive " + path + ": " + tree.error().message());
  HiveCounts counts;
  counts.keys = tree.value().size();
  for (const auto& key : tree.value()) counts.values += key.values.size();
  return counts;
}

}  // namespace brivel::testing
