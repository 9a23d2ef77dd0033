// The Win32 file API's own side: temporaries of gone writers, access lists,
// truncation flags, free space and version resources. The answers both
// builds give alike are in tests/unit/file_windows_answers_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/file_version.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "platform/win32/file_flags.h"
#include "platform/win_errors.h"
#include "tests/win32/win32_test_util.h"

// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace brivel::platform {
namespace {

using win32_test::FileExists;
using win32_test::WriteTestFile;

class Files : public win32_test::ScratchDir {};

// A writer killed mid-write leaves its temporary behind; the next write in
// that directory removes it, but never one of a writer that still runs.
TEST_F(Files, ReplaceFileRemovesTheTemporariesOfGoneWriters) {
  std::string f = Path("GSHELL_Main");
  const std::string gone = f + ".tmp4000000000_3", running = f + ".tmp" + std::to_string(GetCurrentProcessId()) + "_999";
  // Another file's, which nobody may write again, and files that only look
  // alike.
  const std::string other = Path("GSHELL_Main_del_2026_12_15-23_38_06.tmp4000000000_0");
  const std::string alike1 = Path("notes.tmp"), alike2 = Path("x.tmp12_ab"), alike3 = Path("x.tmp4000000000_");
  for (const auto& p : {gone, running, other, alike1, alike2, alike3}) WriteTestFile(p, "half");
  ASSERT_TRUE(ReplaceFile(f, "new").ok());
  EXPECT_FALSE(FileExists(gone));
  EXPECT_FALSE(FileExists(other));
  EXPECT_TRUE(FileExists(running));
  for (const auto& p : {alike1, alike2, alike3}) EXPECT_TRUE(FileExists(p)) << p;
  EXPECT_EQ(ReadFile(f).value(), "new");
}

// Whether the access list of `path` lets in SYSTEM and the Administrators
// group alone. Wine keeps no access lists: it reports one made from the
// Unix mode, with the owner in place of the Administrators group, so there
// the check is that nobody else (Everyone, Users) is let in.
void ExpectSystemAndAdministratorsAlone(const std::string& path) {
  std::vector<std::string> sids;
  std::string owner;
  win32_test::ReadAccessList(path, &sids, &owner);
  if (!win32_test::RunningOnWine()) {
    EXPECT_EQ(sids, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"})) << path;
    return;
  }
  EXPECT_FALSE(sids.empty()) << path;
  for (const auto& sid : sids) EXPECT_TRUE(sid == "S-1-5-18" || sid == "S-1-5-32-544" || sid == owner) << path << ": " << sid;
}

TEST_F(Files, OwnerOnlyFileGivesAccessToSystemAndAdministratorsAlone) {
  std::string f = Path("PWD_UUID");
  ASSERT_TRUE(ReplaceFile(f, "secret", true).ok());
  EXPECT_EQ(ReadFile(f).value(), "secret");
  ExpectSystemAndAdministratorsAlone(f);
  if (win32_test::RunningOnWine()) return;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(f.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_SUCCESS);
  // Full access for both.
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  }
  LocalFree(sd);
}

TEST_F(Files, OwnerOnlyDirectoriesLetInSystemAndAdministratorsAlone) {
  ASSERT_TRUE(CreateDirectories(Path("zorvik\\brivel"), true).ok());
  ExpectSystemAndAdministratorsAlone(Path("zorvik"));
  ExpectSystemAndAdministratorsAlone(Path("zorvik\\brivel"));
  // What is created inside later inherits the list (wine does not pass
  // lists on).
  if (win32_test::RunningOnWine()) return;
  WriteTestFile(Path("zorvik\\brivel\\plugins.list"), "x");
  ExpectSystemAndAdministratorsAlone(Path("zorvik\\brivel\\plugins.list"));
}

TEST(FileFlags, TruncatingAnExistingHiddenOrSystemFileAsksForItsBits) {
  struct Case {
    DWORD existing;
    DWORD attributes;
  } cases[] = {
      {INVALID_FILE_ATTRIBUTES, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& c : cases) {
    win32::CreateFlags flags = win32::TruncatingCreate(c.existing);
    EXPECT_EQ(flags.disposition, static_cast<DWORD>(CREATE_ALWAYS)) << std::hex << c.existing;
    EXPECT_EQ(flags.attributes, c.attributes) << std::hex << c.existing;
  }
}

TEST_F(Files, TruncatingAHiddenSystemFileKeepsItsBits) {
  std::string f = Path("bootstat.dat");
  WriteTestFile(f, "old and longer");
  ASSERT_TRUE(SetFileAttributes(f, kAttrHidden | kAttrSystem).ok());
  {
    auto t = File::Open(f, OpenMode::kReadWriteTruncate);
    ASSERT_TRUE(t.ok()) << t.error().message();
    ASSERT_TRUE(t.value().Write("new").ok());
  }
  EXPECT_EQ(ReadFile(f).value(), "new");
  EXPECT_EQ(GetFileAttributes(f).value() & (kAttrHidden | kAttrSystem), kAttrHidden | kAttrSystem);
}

TEST_F(Files, FreeBytesOfTheDrive) {
  auto free = FreeBytes(Path("not-yet-created.txt"));
  ASSERT_TRUE(free.ok()) << free.error().message();
  EXPECT_GT(free.value(), 0u);
}

TEST(FileVersion, ReadsTheVersionResourceOfAPeFile) {
  // The test program itself carries FILEVERSION 62,73,104,9.
  std::string self = ProgramDirectory() + "\\win32_tests.exe";
  uint32_t size = GetFileVersionInfoSize(self);
  ASSERT_GT(size, 52u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfo(self, block));
  size_t offset = 0, length = 0;
  ASSERT_TRUE(VerQueryRootValue(block, &offset, &length));
  ASSERT_EQ(length, 52u);
  ASSERT_LE(offset + length, block.size());
  uint32_t fields[13];
  std::memcpy(fields, block.data() + offset, sizeof(fields));
  EXPECT_EQ(fields[0], 0xFEEF04BDu);     // signature
  EXPECT_EQ(fields[2], (62u << 16) | 73);  // FileVersionMS
  EXPECT_EQ(fields[3], (104u << 16) | 9);  // FileVersionLS
  EXPECT_EQ(fields[4], (1u << 16) | 2);    // ProductVersionMS
}

class FileVersionFiles : public win32_test::ScratchDir {};

TEST_F(FileVersionFiles, FilesWithoutAVersionResource) {
  std::string text = Path("readme.txt");
  WriteTestFile(text, "not a program");
  EXPECT_EQ(GetFileVersionInfoSize(text), 0u);
  EXPECT_EQ(GetFileVersionInfoSize(Path("absent.sys")), 0u);
  std::vector<uint8_t> block(64, 0xAB);
  EXPECT_FALSE(GetFileVersionInfo(text, block));
  EXPECT_EQ(block, std::vector<uint8_t>(64, 0xAB));  // untouched on failure
}

}  // namespace
}  // namespace brivel::platform
