/*
 * Builds PE images in memory and follows the two lookups that lead to a file's version:
 * FindVersionResource gives the offset and size of the version block within the image, and
 * VersionRootValue gives those of the fixed value within that block. A block written by hand
 * checks the generator's output, and tables of damaged images and blocks check which inputs are
 * refused.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/common/pe_version.h"
#include "tools/pegen/pegen.h"

namespace brivel::platform {
namespace {

using pegen::Arch;
using pegen::Kind;
using pegen::PeImage;
using pegen::PeOptions;

// Writes the value low byte first, the byte order of PE fields. There is no bounds check, so all
// four bytes from `at` must lie within the buffer.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A VS_VERSIONINFO block written out field by field: header, the UTF-16
// key, two bytes of padding to the 32-bit boundary at 40, and the 52-byte
// VS_FIXEDFILEINFO of version 62.73.104.9.
std::vector<uint8_t> HandWrittenBlock() {
  std::vector<uint8_t> b(92, 0);
  Put16(b, 0, 92);  // wLength
  Put16(b, 2, 52);  // wValueLength
  Put16(b, 4, 0);   // wType: binary
  const std::string key = "VS_VERSION_INFO";
  // The 15 characters of two bytes each fill 6 to 35; the NUL at 36 and the padding up to 40 are
  // left from the zeroed vector.
  for (size_t i = 0; i < key.size(); ++i) Put16(b, 6 + 2 * i, static_cast<uint16_t>(key[i]));
  Put32(b, 40, 0xFEEF04BD);
  Put32(b, 44, 0x00010000);
  // Each half holds two version parts, the first in the high 16 bits: 0x3E = 62 and 0x49 = 73
  // here, 0x68 = 104 and 9 in the next.
  Put32(b, 48, 0x003E0049);
  Put32(b, 52, 0x00680009);
  return b;
}

std::span<const uint8_t> Span(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

struct ImageCase {
  const char* name;
  Arch arch;
  Kind kind;
  bool strings;
};

TEST(FindVersionResource, FindsTheBlockOfEveryImageKind) {
  const ImageCase cases[] = {
      {"x64 driver", Arch::kX64, Kind::kDriver, false}, {"x86 driver", Arch::kX86, Kind::kDriver, false},
      {"x64 dll", Arch::kX64, Kind::kDll, false},       {"x86 exe", Arch::kX86, Kind::kExe, true},
      {"x64 exe with strings", Arch::kX64, Kind::kExe, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeOptions options;
    options.arch = c.arch;
    options.kind = c.kind;
    options.file_version = pegen::Version{62, 73, 104, 9};
    if (c.strings) options.strings = {{"CompanyName", "Zorvik"}, {"FileVersion", "62.73.104.9"}};
    PeImage image = pegen::BuildPe(options);

    auto found = FindVersionResource(Span(image.bytes));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->offset, image.version_offset);
    EXPECT_EQ(found->size, image.version_size);

    // The block is copied out, so the offset found next counts from the block's start, not the
    // image's.
    std::vector<uint8_t> block(image.bytes.begin() + found->offset,
                               image.bytes.begin() + found->offset + found->size);
    auto root = VersionRootValue(Span(block));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->offset, 40u);
    EXPECT_EQ(root->size, 52u);
    // The generated root matches the layout written out by hand.
    std::vector<uint8_t> expected = HandWrittenBlock();
    // The comparison starts after wLength, which grows when the block also holds strings, and ends
    // at 56, right after the last version part.
    EXPECT_TRUE(std::equal(expected.begin() + 2, expected.begin() + 56, block.begin() + 2));
  }
}

struct DamageCase {
  const char* name;
  std::function<void(PeImage&)> damage;
};

// Each damage is applied to a fresh default image. Some offsets count back from the version data:
// the 16-byte data entry lies just before it, with its size at + 4, and three directory levels of
// 24 bytes (16 of header, 8 of entry) lie before that. So - 88 is the type level, + 24 from there
// the name level, and + 16 the id in its entry.
TEST(FindVersionResource, RejectsImagesWithoutAReachableVersionResource) {
  const DamageCase cases[] = {
      {"intact", [](PeImage&) {}},  // control: must be found
      {"empty file", [](PeImage& i) { i.bytes.clear(); }},
      {"text file", [](PeImage& i) { i.bytes.assign({'h', 'e', 'l', 'l', 'o', '\n'}); }},
      {"no MZ", [](PeImage& i) { i.bytes[0] = 'X'; }},
      {"bad PE signature", [](PeImage& i) { i.bytes[i.pe_header_offset + 1] = 'X'; }},
      {"PE header beyond the file", [](PeImage& i) { Put32(i.bytes, 0x3C, 0xFFFFFFF0); }},
      {"unknown optional header", [](PeImage& i) { Put16(i.bytes, i.pe_header_offset + 24, 0x107); }},
      {"no resource directory", [](PeImage& i) { Put32(i.bytes, i.resource_directory_entry_offset, 0); }},
      {"resource directory outside every section",
       [](PeImage& i) { Put32(i.bytes, i.resource_directory_entry_offset, 0x9000); }},
      {"truncated in the headers", [](PeImage& i) { i.bytes.resize(0x100); }},
      {"truncated in the version data", [](PeImage& i) { i.bytes.resize(i.version_offset + 10); }},
      {"data size beyond the section",
       [](PeImage& i) { Put32(i.bytes, i.version_offset - 16 + 4, 0x10000); }},
      {"version resource not named 1",
       [](PeImage& i) { Put32(i.bytes, i.version_offset - 88 + 24 + 16, 2); }},
      {"only a manifest", [](PeImage& i) {
         PeOptions o;
         o.file_version.reset();
         i = pegen::BuildPe(o);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeImage image = pegen::BuildPe(PeOptions{});
    c.damage(image);
    // Only the control may be found; without it, a lookup that never finds anything would pass.
    EXPECT_EQ(FindVersionResource(Span(image.bytes)).has_value(), std::string(c.name) == "intact");
  }
}

struct RootCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> change;
  bool ok;
  size_t offset;
  size_t size;
};

TEST(VersionRootValue, WalksTheHeaderOfTheBlock) {
  const RootCase cases[] = {
      {"good", [](std::vector<uint8_t>&) {}, true, 40, 52},
      {"short value is reported as is", [](std::vector<uint8_t>& b) { Put16(b, 2, 20); }, true, 40, 20},
      {"value beyond wLength is reported as is",
       [](std::vector<uint8_t>& b) {
         // 38 bytes end right after the key's NUL (6 + 32), so offset 40 lies outside the block:
         // success does not mean the value is there, and a caller must compare offset and size
         // with the block.
         b.resize(38);
         Put16(b, 0, 38);
       },
       true, 40, 52},
      {"wrong key", [](std::vector<uint8_t>& b) { b[6] = 'W'; }, false, 0, 0},
      {"key without its NUL", [](std::vector<uint8_t>& b) { b[36] = 'X'; }, false, 0, 0},
      {"wLength beyond the block", [](std::vector<uint8_t>& b) { b.resize(60); }, false, 0, 0},
      {"wLength shorter than the key", [](std::vector<uint8_t>& b) { Put16(b, 0, 30); }, false, 0, 0},
      {"shorter than a header", [](std::vector<uint8_t>& b) { b.resize(5); }, false, 0, 0},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block = HandWrittenBlock();
    c.change(block);
    auto root = VersionRootValue(Span(block));
    ASSERT_EQ(root.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(root->offset, c.offset);
    EXPECT_EQ(root->size, c.size);
  }
}

TEST(ParseVersion, AcceptsFourSixteenBitParts) {
  auto v = pegen::ParseVersion("62.73.104.9");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 62);
  EXPECT_EQ(v->build, 9);
  // 65536 is one above the 16-bit limit, and neither an empty part nor a trailing blank is
  // forgiven.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.65536", "1.2.3.x", "1.2.3.4 "})
    EXPECT_FALSE(pegen::ParseVersion(bad).has_value()) << bad;
}

}  // namespace
}  // namespace brivel::platform
