/*
 * Reads a file's version resource through the platform layer, decodes the fixed record at its root
 * and turns two of its 32-bit words into a four-part version that can be printed or compared.
 * GetFileVersion runs the steps in order: ask for the size, allocate a block of that size, fill
 * it, locate the record, unpack it. A step that fails ends the chain with its own error.
 */
#include "utils/winversion.h"

#include <climits>

#include "platform/file_version.h"
#include "platform/little_endian.h"

namespace brivel::utils {
namespace {


}  // namespace

std::string ToString(const WinVersion& v) {
  return "{" + std::to_string(v.Major) + " " + std::to_string(v.Minor) + " " + std::to_string(v.Patch) + " " +
         std::to_string(v.Build) + "}";
}

WinVersion VS_FIXEDFILEINFO::FileVersion() const {
  // Each word packs two parts, high half first: a FileVersionMS of 0x000A0002 gives Major 10 and
  // Minor 2.
  return WinVersion{FileVersionMS >> 16, FileVersionMS & 0xFFFF, FileVersionLS >> 16, FileVersionLS & 0xFFFF};
}

uint32_t GetFileVersionInfoSize(std::string_view path) { return platform::GetFileVersionInfoSize(path); }

bool GetFileVersionInfo(std::string_view path, std::vector<uint8_t>& data) {
  return platform::GetFileVersionInfo(path, data);
}

Result<VS_FIXEDFILEINFO> VerQueryValueRoot(const std::vector<uint8_t>& block) {
  size_t offset = 0;
  size_t length = 0;
  if (!platform::VerQueryRootValue(block, &offset, &length))
    return Error::Text("VerQueryValueRoot: verQueryValue failed");
  // The offset is tested first so that the subtraction cannot underflow, and the length is
  // compared with the room left because adding the two could wrap around.
  if (offset > block.size() || length > block.size() - offset || length < kFixedFileInfoSize)
    return Error::Text("VerQueryValueRoot: find failed");
  uint32_t fields[13];
  for (size_t i = 0; i < 13; ++i) fields[i] = platform::LittleEndian32(block, offset + 4 * i);
  VS_FIXEDFILEINFO info;
  info.Signature = fields[0];
  info.StrucVersion = fields[1];
  info.FileVersionMS = fields[2];
  info.FileVersionLS = fields[3];
  info.ProductVersionMS = fields[4];
  info.ProductVersionLS = fields[5];
  info.FileFlagsMask = fields[6];
  info.FileFlags = fields[7];
  info.FileOS = fields[8];
  info.FileType = fields[9];
  info.FileSubtype = fields[10];
  info.FileDateMS = fields[11];
  info.FileDateLS = fields[12];
  return info;
}

Result<WinVersion> GetFileVersion(std::string_view path) {
  const uint32_t size = GetFileVersionInfoSize(path);
  if (size == 0) return Error::Text("GetFileVersionInfoSize failed");
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfo(path, block)) return Error::Text("GetFileVersionInfo failed");
  auto info = VerQueryValueRoot(block);
  if (!info.ok()) return info.error();
  return info.value().FileVersion();
}

int CompareVersions(const WinVersion& v1, const WinVersion& v2) {
  const uint32_t a[] = {v1.Major, v1.Minor, v1.Patch, v1.Build};
  const uint32_t b[] = {v2.Major, v2.Minor, v2.Patch, v2.Build};
  for (int i = 0; i < 4; ++i) {
    if (a[i] == b[i]) continue;
    // Widened to 64 bits because the difference of two uint32_t values may not fit an int:
    // 4294967295 against 0 is clamped to INT_MAX.
    const int64_t diff = static_cast<int64_t>(a[i]) - static_cast<int64_t>(b[i]);
    if (diff > INT_MAX) return INT_MAX;
    if (diff < INT_MIN) return INT_MIN;
    return static_cast<int>(diff);
  }
  return 0;
}

}  // namespace brivel::utils
