/*
 * Locates version data in a PE image held in memory as a file, without copying any of it.
 * FindVersionResource reads the headers into an Image, then walks the resource tree by type, name
 * and language, turning each RVA into a file offset through the section table. Reads go through
 * Reader, so a truncated or inconsistent image ends in nullopt instead of an access outside the
 * buffer. VersionRootValue works separately, on a block whose first byte is the start of the
 * version structure.
 */
#include "platform/common/pe_version.h"

#include <vector>

#include "platform/little_endian.h"

namespace brivel::platform {
namespace {

constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVsVersionInfoId = 1;
constexpr uint32_t kLanguageNeutral = 0;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;

// Little-endian reads that fail outside the buffer.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Subtracts instead of adding offset and size, so huge values taken from the image cannot wrap
  // round and pass. The first test keeps the subtraction from going below zero.
  bool Has(size_t offset, size_t size) const { return offset <= bytes_.size() && size <= bytes_.size() - offset; }

  std::optional<uint16_t> U16(size_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return LittleEndian16(bytes_, offset);
  }

  std::optional<uint32_t> U32(size_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return LittleEndian32(bytes_, offset);
  }

 private:
  std::span<const uint8_t> bytes_;
};

struct Section {
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
};

// What address translation needs from the headers; resource_rva is the base that directory offsets
// are counted from.
struct Image {
  std::vector<Section> sections;
  uint32_t resource_rva = 0;
};

// The headers of a PE image: its section table and the resource directory.
std::optional<Image> ReadHeaders(const Reader& r) {
  // An empty optional compares unequal to any number, so a buffer too short for the field is
  // rejected here as well.
  if (r.U16(0) != 0x5A4D) return std::nullopt;  // "MZ"
  auto pe = r.U32(0x3C);
  if (!pe || r.U32(*pe) != 0x00004550u) return std::nullopt;  // "PE\0\0"
  const size_t coff = static_cast<size_t>(*pe) + 4;
  auto section_count = r.U16(coff + 2);
  auto optional_size = r.U16(coff + 16);
  const size_t opt = coff + 20;
  auto magic = r.U16(opt);
  if (!section_count || !optional_size || !magic) return std::nullopt;
  // Both positions count from the start of the optional header and differ between the two formats
  // because PE32+ has wider fields.
  size_t count_field, directories;
  if (*magic == kPe32Magic) {
    count_field = 92;
    directories = 96;
  } else if (*magic == kPe32PlusMagic) {
    count_field = 108;
    directories = 112;
  } else {
    return std::nullopt;
  }
  const size_t resource_entry = directories + 8 * kResourceDirectoryIndex;
  auto directory_count = r.U32(opt + count_field);
  // The directory must be declared by the count and also fit the optional header: for PE32 the
  // entry is at 96 + 8 * 2 = 112, so at least 120 bytes are needed.
  if (!directory_count || *directory_count <= kResourceDirectoryIndex || resource_entry + 8 > *optional_size)
    return std::nullopt;
  auto resource_rva = r.U32(opt + resource_entry);
  if (!resource_rva || *resource_rva == 0) return std::nullopt;

  Image image;
  image.resource_rva = *resource_rva;
  // The section table follows the optional header, so its place depends on the size stored in the
  // file, not on the format.
  const size_t table = opt + *optional_size;
  for (size_t i = 0; i < *section_count; ++i) {
    const size_t at = table + i * kSectionHeaderSize;
    auto va = r.U32(at + 12);
    auto raw_size = r.U32(at + 16);
    auto raw_offset = r.U32(at + 20);
    if (!va || !raw_size || !raw_offset) return std::nullopt;
    image.sections.push_back({*va, *raw_size, *raw_offset});
  }
  return image;
}

// The file offset of `size` bytes at `rva`, when they lie in the raw data of
// one section.
std::optional<size_t> RvaToOffset(const Reader& r, const Image& image, uint32_t rva, size_t size) {
  for (const Section& s : image.sections) {
    if (rva < s.virtual_address) continue;
    const size_t delta = rva - s.virtual_address;
    // Testing delta first keeps raw_size - delta from wrapping. With a section at 0x1000, raw size
    // 0x200 and raw offset 0x400, RVA 0x1010 gives delta 0x10 and file offset 0x410.
    if (delta >= s.raw_size || size > s.raw_size - delta) continue;
    const size_t offset = static_cast<size_t>(s.raw_offset) + delta;
    if (!r.Has(offset, size)) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

struct DirectoryEntry {
  uint32_t id = 0;
  uint32_t target = 0;  // high bit: a subdirectory
};

// The entries with numeric ids of the resource directory at `offset` from
// the start of the resource data; named entries are left out.
std::optional<std::vector<DirectoryEntry>> ReadDirectory(const Reader& r, const Image& image, uint32_t offset) {
  const uint32_t rva = image.resource_rva + offset;
  // A sum smaller than its base means the 32-bit addition wrapped.
  if (rva < image.resource_rva) return std::nullopt;
  auto header = RvaToOffset(r, image, rva, 16);
  if (!header) return std::nullopt;
  // The reads need no check because RvaToOffset has confirmed the 16 header bytes. Named and
  // numeric entries share one table, so both counts are needed to cover it.
  const size_t count = static_cast<size_t>(*r.U16(*header + 12)) + *r.U16(*header + 14);
  auto table = RvaToOffset(r, image, rva + 16, count * 8);
  if (!table) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    uint32_t name = *r.U32(*table + i * 8);
    uint32_t target = *r.U32(*table + i * 8 + 4);
    // For a named entry the high bit is set and the rest locates a string, so it must not be
    // compared as an id.
    if ((name & kHighBit) == 0) entries.push_back({name & 0xFFFF, target});
  }
  return entries;
}

// Takes the first entry with this id that leads to a subdirectory, and clears the flag bit so that
// the result can go straight to ReadDirectory.
std::optional<uint32_t> Subdirectory(const std::vector<DirectoryEntry>& entries, uint32_t id) {
  for (const auto& e : entries)
    if (e.id == id && (e.target & kHighBit) != 0) return e.target & ~kHighBit;
  return std::nullopt;
}

// The language-neutral data entry when there is one, else the first.
std::optional<uint32_t> LanguageLeaf(const std::vector<DirectoryEntry>& entries) {
  const DirectoryEntry* pick = nullptr;
  for (const auto& e : entries) {
    if ((e.target & kHighBit) != 0) continue;
    // The first leaf is held until a neutral one replaces it: ids 1033, 0 pick 0, while 1033, 1031
    // pick 1033.
    if (pick == nullptr || e.id == kLanguageNeutral) pick = &e;
    if (e.id == kLanguageNeutral) break;
  }
  if (pick == nullptr) return std::nullopt;
  return pick->target;
}

}  // namespace

// Each directory level yields the offset of the next, counted from the start of the resource data;
// the language level yields a data entry instead of a directory.
std::optional<ByteRange> FindVersionResource(std::span<const uint8_t> bytes) {
  const Reader r(bytes);
  auto image = ReadHeaders(r);
  if (!image) return std::nullopt;
  auto types = ReadDirectory(r, *image, 0);
  if (!types) return std::nullopt;
  auto names_at = Subdirectory(*types, kRtVersion);
  if (!names_at) return std::nullopt;
  auto names = ReadDirectory(r, *image, *names_at);
  if (!names) return std::nullopt;
  auto languages_at = Subdirectory(*names, kVsVersionInfoId);
  if (!languages_at) return std::nullopt;
  auto languages = ReadDirectory(r, *image, *languages_at);
  if (!languages) return std::nullopt;
  auto leaf = LanguageLeaf(*languages);
  if (!leaf || image->resource_rva + *leaf < image->resource_rva) return std::nullopt;
  auto entry = RvaToOffset(r, *image, image->resource_rva + *leaf, 16);
  if (!entry) return std::nullopt;
  // Unlike the directory offsets, this is already an RVA, so resource_rva is not added.
  const uint32_t data_rva = *r.U32(*entry);
  const uint32_t data_size = *r.U32(*entry + 4);
  if (data_size == 0) return std::nullopt;
  auto data = RvaToOffset(r, *image, data_rva, data_size);
  if (!data) return std::nullopt;
  return ByteRange{*data, data_size};
}

// Checks the length and key before computing where the value starts, since that position depends
// on the key's size.
std::optional<ByteRange> VersionRootValue(std::span<const uint8_t> block) {
  static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
  constexpr size_t kKeyOffset = 6;
  constexpr size_t kKeyBytes = sizeof kKey;  // with its terminating NUL
  const Reader r(block);
  auto length = r.U16(0);
  auto value_length = r.U16(2);
  if (!length || !value_length) return std::nullopt;
  if (*length > block.size() || *length < kKeyOffset + kKeyBytes) return std::nullopt;
  for (size_t i = 0; i < kKeyBytes / 2; ++i) {
    if (r.U16(kKeyOffset + 2 * i) != static_cast<uint16_t>(kKey[i])) return std::nullopt;
  }
  // The value starts on a 4-byte boundary: 6 header bytes and 32 key bytes end at 38, which rounds
  // up to 40.
  const size_t value_offset = (kKeyOffset + kKeyBytes + 3) & ~size_t{3};
  return ByteRange{value_offset, *value_length};
}

}  // namespace brivel::platform
