// Small but valid PE images carrying a chosen version resource, for test
// fixtures and the demo (drivers and agent executables of a given version).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivel::pegen {

struct Version {
  uint16_t major = 0, minor = 0, patch = 0, build = 0;
};

// "a.b.c.d" with parts up to 65535; nullopt for anything else.
std::optional<Version> ParseVersion(std::string_view text);

enum class Arch { kX86, kX64 };       // PE32 or PE32+
enum class Kind { kDriver, kDll, kExe };

struct PeOptions {
  Arch arch = Arch::kX64;
  Kind kind = Kind::kDriver;
  // nullopt: the image carries no version resource (only a manifest).
  std::optional<Version> file_version = Version{1, 0, 0, 0};
  // Defaults to the file version.
  std::optional<Version> product_version;
  // StringFileInfo entries (UTF-8 key and value); none when empty.
  std::vector<std::pair<std::string, std::string>> strings;
  uint16_t language = 0x0409;
  uint16_t code_page = 1200;
};

struct PeImage {
  std::vector<uint8_t> bytes;
  // Where the VS_VERSIONINFO block lies in `bytes` (0, 0 without one).
  size_t version_offset = 0;
  size_t version_size = 0;
  // Offsets of headers that tests damage on purpose.
  size_t pe_header_offset = 0;
  size_t resource_directory_entry_offset = 0;  // data directory 2 (RVA, size)
};

// The VS_VERSIONINFO block alone.
std::vector<uint8_t> BuildVersionInfo(const PeOptions& options);

// A whole image: headers, a .text section with a stub entry point and a
// .rsrc section; the checksum is set.
PeImage BuildPe(const PeOptions& options);

}  // namespace brivel::pegen
