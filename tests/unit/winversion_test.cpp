/*
 * Follows a file version from a PE file on the emulated disk to a comparable value. The size of
 * the version resource is asked first, the block is read into a buffer of that size, the fixed
 * info is found inside it, and its two 32-bit words are split into four numbers. The first tests
 * run the whole path on generated files. The later ones feed hand-made blocks and structs to
 * single steps, so that each failure can be provoked alone.
 */
#include "utils/winversion.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/support/pe_files.h"
#include "tests/support/test_machine.h"

namespace brivel::utils {
namespace {

using testing::TestMachine;

class GetFileVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Activate(); }
  TestMachine machine_;
};

TEST_F(GetFileVersionTest, ReadsTheVersionOfDriversAndExecutables) {
  testing::WriteDriverFile(machine_, "C:\\Drivers\\viostor.sys", "62.73.104.9");
  // The path differs in case from the one written, as Windows paths are matched without regard to
  // case.
  auto v = GetFileVersion("c:\\drivers\\VIOSTOR.SYS");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v.value().Major, 62u);
  EXPECT_EQ(v.value().Minor, 73u);
  EXPECT_EQ(v.value().Patch, 104u);
  EXPECT_EQ(v.value().Build, 9u);

  pegen::PeOptions exe;
  exe.arch = pegen::Arch::kX86;
  exe.kind = pegen::Kind::kExe;
  // 65535 is the largest number a 16-bit part can hold.
  exe.file_version = pegen::Version{2, 1, 0, 65535};
  exe.product_version = pegen::Version{9, 9, 9, 9};  // not what GetFileVersion reports
  exe.strings = {{"ProductName", "brivel"}};
  testing::WritePeFile(machine_, "C:\\brivel\\brivel.exe", exe);
  v = GetFileVersion("C:\\brivel\\brivel.exe");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(ToString(v.value()), "{2 1 0 65535}");
}

TEST_F(GetFileVersionTest, FailsForFilesWithoutAVersionResource) {
  // The files fail for different reasons: text that merely begins with the MZ signature, a real PE
  // file without the resource, a missing file and a directory. The caller sees size 0 and the same
  // message for all four.
  machine_.WriteFile("C:\\notes.txt", "MZ is not enough\r\n");
  pegen::PeOptions no_version;
  no_version.file_version.reset();
  testing::WritePeFile(machine_, "C:\\plain.dll", no_version);
  for (const char* path : {"C:\\notes.txt", "C:\\plain.dll", "C:\\missing.sys", "C:\\"}) {
    EXPECT_EQ(GetFileVersionInfoSize(path), 0u) << path;
    auto v = GetFileVersion(path);
    ASSERT_FALSE(v.ok()) << path;
    EXPECT_EQ(v.error().message(), "GetFileVersionInfoSize failed");
  }
}

TEST_F(GetFileVersionTest, SizeAndBlockAreTheVersionResource) {
  pegen::PeOptions options;
  options.file_version = pegen::Version{1, 2, 3, 4};
  pegen::PeImage image = pegen::BuildPe(options);
  machine_.WriteFile("C:\\x.sys", std::string(image.bytes.begin(), image.bytes.end()));
  // Stops the test on a mismatch, because the comparison below relies on the block having exactly
  // this size.
  ASSERT_EQ(GetFileVersionInfoSize("C:\\x.sys"), image.version_size);
  std::vector<uint8_t> block(image.version_size);
  ASSERT_TRUE(GetFileVersionInfo("C:\\x.sys", block));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), image.bytes.begin() + image.version_offset));
  // A buffer with no room has to be refused rather than written past.
  std::vector<uint8_t> empty;
  EXPECT_FALSE(GetFileVersionInfo("C:\\x.sys", empty));
}

// Builds the head of a version block: total length at byte 0, value length at 2, type at 4 (left 0
// for binary) and the key as UTF-16 from 6. The size of the buffer is given apart from the stated
// length so that the two can disagree. It must have room for the key, and value_length must stay
// below 256 because only its low byte is written.
std::vector<uint8_t> Block(uint16_t length, uint16_t value_length, const char* key, size_t size) {
  std::vector<uint8_t> b(size, 0);
  b[0] = static_cast<uint8_t>(length);
  b[1] = static_cast<uint8_t>(length >> 8);
  b[2] = static_cast<uint8_t>(value_length);
  // Only the low byte of each UTF-16 unit is set; the high byte stays 0, which is right for ASCII
  // keys.
  for (size_t i = 0; key[i] != '\0'; ++i) b[6 + 2 * i] = static_cast<uint8_t>(key[i]);
  return b;
}

TEST(VerQueryValueRoot, ReportsTheTwoFailuresApart) {
  // The key has 15 characters and a terminator, 32 bytes, so it ends at 6 + 32 = 38. Padding to
  // four bytes puts the value at 40, and 40 + 52 = 92 is the full block. With 70 bytes the stated
  // length runs past the buffer and the lookup itself fails. With 38 the block is whole, but its
  // value would lie outside.
  const struct {
    const char* name;
    std::vector<uint8_t> block;
    const char* error;
  } cases[] = {
      {"good", Block(92, 52, "VS_VERSION_INFO", 92), nullptr},
      {"wrong key", Block(92, 52, "VS_VERSION_INFX", 92), "VerQueryValueRoot: verQueryValue failed"},
      {"truncated", Block(92, 52, "VS_VERSION_INFO", 70), "VerQueryValueRoot: verQueryValue failed"},
      {"value of 20 bytes", Block(92, 20, "VS_VERSION_INFO", 92), "VerQueryValueRoot: find failed"},
      {"value of 0 bytes", Block(40, 0, "VS_VERSION_INFO", 40), "VerQueryValueRoot: find failed"},
      {"value outside the buffer", Block(38, 52, "VS_VERSION_INFO", 38), "VerQueryValueRoot: find failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = VerQueryValueRoot(c.block);
    if (c.error == nullptr) {
      EXPECT_TRUE(info.ok()) << info.error().message();
    } else {
      ASSERT_FALSE(info.ok());
      EXPECT_EQ(info.error().message(), c.error);
    }
  }
}

TEST(VerQueryValueRoot, ReadsTheThirteenFieldsInOrder) {
  std::vector<uint8_t> block = Block(92, 52, "VS_VERSION_INFO", 92);
  // Puts 1 to 13 into the low bytes of the 32-bit fields from offset 40, so a swapped or skipped
  // field shows up as a wrong number.
  for (uint8_t i = 0; i < 13; ++i) block[40 + 4 * i] = static_cast<uint8_t>(i + 1);
  auto info = VerQueryValueRoot(block);
  ASSERT_TRUE(info.ok()) << info.error().message();
  const VS_FIXEDFILEINFO& f = info.value();
  const uint32_t fields[] = {f.Signature,        f.StrucVersion, f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS,
                             f.ProductVersionLS, f.FileFlagsMask, f.FileFlags,    f.FileOS,        f.FileType,
                             f.FileSubtype,      f.FileDateMS,   f.FileDateLS};
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(fields[i], i + 1) << i;
}

TEST(FixedFileInfo, FileVersionSplitsTheTwoWords) {
  VS_FIXEDFILEINFO info;
  // The high half of each word comes first: 0x003E is 62 and 0x0049 is 73, then 0x0068 is 104 and
  // 0x0009 is 9. The product version differs, so mixing the two up would be noticed.
  info.FileVersionMS = 0x003E0049;
  info.FileVersionLS = 0x00680009;
  info.ProductVersionMS = 0x00010002;
  EXPECT_EQ(ToString(info.FileVersion()), "{62 73 104 9}");
}

TEST(CompareVersions, GivesTheSignOfTheFirstDifference) {
  // The rows with 0xFFFFFFFF guard against plain subtraction: the difference to 0, read as a
  // signed int, is -1 and would give the wrong sign.
  const struct {
    WinVersion a, b;
    int sign;
  } cases[] = {
      {{1, 2, 3, 4}, {1, 2, 4, 0}, -1},
      {{2, 0, 0, 0}, {1, 9, 9, 9}, 1},
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},
      {{1, 2, 3, 5}, {1, 2, 3, 4}, 1},
      {{0, 0, 0, 0}, {0, 1, 0, 0}, -1},
      {{0xFFFFFFFF, 0, 0, 0}, {0, 0, 0, 0}, 1},
      {{0, 0, 0, 0}, {0xFFFFFFFF, 0, 0, 0}, -1},
  };
  for (const auto& c : cases) {
    int r = CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << ToString(c.a) << " vs " << ToString(c.b);
  }
  // For small numbers the result is the difference itself, 7 - 3 = 4, and not just its sign.
  EXPECT_EQ(CompareVersions({1, 0, 0, 7}, {1, 0, 0, 3}), 4);
}

}  // namespace
}  // namespace brivel::utils
