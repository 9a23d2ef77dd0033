// File versions of Windows executables and drivers, read from their version
// resource, and their comparison.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::utils {

// A four-part file version; each part holds a 16-bit number.
struct WinVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Patch = 0;
  uint32_t Build = 0;
};

// The default printing form: "{1 2 3 4}".
std::string ToString(const WinVersion& v);

// The fixed file-information record of a version resource (52 bytes).
struct VS_FIXEDFILEINFO {
  uint32_t Signature = 0;
  uint32_t StrucVersion = 0;
  uint32_t FileVersionMS = 0;
  uint32_t FileVersionLS = 0;
  uint32_t ProductVersionMS = 0;
  uint32_t ProductVersionLS = 0;
  uint32_t FileFlagsMask = 0;
  uint32_t FileFlags = 0;
  uint32_t FileOS = 0;
  uint32_t FileType = 0;
  uint32_t FileSubtype = 0;
  uint32_t FileDateMS = 0;
  uint32_t FileDateLS = 0;

  WinVersion FileVersion() const;
};
inline constexpr size_t kFixedFileInfoSize = 52;

// Size of the version resource of a file; 0 on failure.
uint32_t GetFileVersionInfoSize(std::string_view path);
// Reads the version resource into `data` (sized by the caller); false on
// failure.
bool GetFileVersionInfo(std::string_view path, std::vector<uint8_t>& data);
// The root record of a version resource block. Errors:
// "VerQueryValueRoot: verQueryValue failed" when the query fails,
// "VerQueryValueRoot: find failed" when the value lies outside the block or
// is shorter than the record.
Result<VS_FIXEDFILEINFO> VerQueryValueRoot(const std::vector<uint8_t>& block);
// The file version of an executable or driver. Errors:
// "GetFileVersionInfoSize failed", "GetFileVersionInfo failed" and those of
// VerQueryValueRoot.
Result<WinVersion> GetFileVersion(std::string_view path);

// The difference of the first differing part (Major, Minor, Patch, Build),
// v1's minus v2's, clamped to int; 0 when equal. Callers test the sign.
int CompareVersions(const WinVersion& v1, const WinVersion& v2);

}  // namespace brivel::utils
