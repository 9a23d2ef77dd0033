/*
 * Checks the file helpers of utils, and the platform calls beneath them, on an emulated machine
 * whose files live in a host directory. Tests plant files through the machine or straight on the
 * host, run one operation on Windows paths, and then compare contents, attributes or a sorted
 * listing of the tree. Much of it concerns what must stay untouched: attributes other than
 * read-only, files already in the destination, and anything outside the destination tree. The
 * platform functions work on the machine activated last, so a test that builds its own must
 * activate it before use.
 */
#include "tests/support/paths.h"
#include "utils/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win_errors.h"
#include "tests/support/test_machine.h"

using brivel::testing::kMakerDir;

namespace brivel::utils {
namespace {

namespace fs = std::filesystem;
using testing::TestMachine;

constexpr uint32_t kHidden = platform::kAttrHidden;
constexpr uint32_t kSystem = platform::kAttrSystem;
constexpr uint32_t kNormal = platform::kAttrNormal;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Activate(); }

  void SetAttrs(const std::string& path, uint32_t attrs) {
    // ASSERT leaves just this helper when it fails; the calling test is marked as failed but goes
    // on.
    ASSERT_FALSE(SetFileAttributes(path, attrs)) << path;
  }
  uint32_t Attrs(const std::string& path) {
    auto a = GetFileAttributes(path);
    EXPECT_TRUE(a.ok()) << path << ": " << a.error().message();
    return a.value_or(0);
  }
  // Every file and directory below a Windows directory, relative, with
  // "/" separators; directories end in "/".
  std::vector<std::string> Tree(const std::string& windows_dir) {
    const fs::path root = machine_.Host(windows_dir);
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      out.push_back(fs::relative(e.path(), root).generic_string() + (e.is_directory() ? "/" : ""));
    // Sorting makes the listing comparable. Upper case sorts before lower case, so "A.exe" stands
    // ahead of "dirs/" in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  TestMachine machine_;
};

TEST_F(FileTest, IsFileAndIsDirTellTheKindsApart) {
  machine_.WriteFile("C:\\Dir\\f.txt", "x");
  const struct {
    const char* path;
    bool file, dir;
  } cases[] = {
      {"C:\\Dir", false, true},
      {"c:\\dir\\F.TXT", true, false},
      {"C:\\Dir\\missing", false, false},
      {"Q:\\Dir", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsFile(c.path), c.file) << c.path;
    EXPECT_EQ(platform::IsDirectory(c.path), c.dir) << c.path;
    EXPECT_EQ(platform::Exists(c.path), c.file || c.dir) << c.path;
  }
  // The length is given because the string would otherwise end at the NUL: six characters of path,
  // the NUL and the "x" make 8. A path cut at the NUL would name the existing directory, so each
  // call must refuse it.
  const std::string with_nul("C:\\Dir\0x", 8);
  EXPECT_FALSE(platform::IsDirectory(with_nul));
  EXPECT_FALSE(platform::Exists(with_nul));
  // Twelve characters of path and the NUL make 13, so even a NUL at the very end must not be
  // dropped.
  EXPECT_FALSE(platform::IsFile(std::string("C:\\Dir\\f.txt\0x", 13)));
  EXPECT_FALSE(GetFileAttributes(with_nul).ok());
  EXPECT_TRUE(SetFileAttributes(with_nul, kNormal));
}

TEST_F(FileTest, RemoveReadOnlyAttrClearsOnlyThatBit) {
  const struct {
    // A file left with no other bit reads as kNormal, not as 0: read-only alone becomes kNormal,
    // while read-only with hidden and system keeps the latter two.
    uint32_t before, after;
  } cases[] = {
      {kFileAttributeReadOnly | kHidden | kSystem, kHidden | kSystem},
      {kFileAttributeReadOnly, kNormal},
      {kHidden, kHidden},
      {kNormal, kNormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    machine_.WriteFile("C:\\f.txt", "x");
    SetAttrs("C:\\f.txt", c.before);
    ASSERT_FALSE(RemoveReadOnlyAttr("C:\\f.txt"));
    EXPECT_EQ(Attrs("C:\\f.txt"), c.after);
  }
  // A missing file is reported as an error and is not taken as already writable.
  EXPECT_EQ(RemoveReadOnlyAttr("C:\\missing.txt").system_code(), win_error::kFileNotFound);
}

TEST_F(FileTest, CopyFileOverwritesAndCarriesTheReadOnlyBit) {
  const struct {
    const char* name;
    bool src_read_only, dst_exists, dst_read_only;
  } cases[] = {
      {"new destination", false, false, false},
      {"read-only source", true, false, false},
      {"read-only destination", false, true, true},
      {"both read-only", true, true, true},
      {"writable destination", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each row, so that a destination left by one row cannot turn the next row's
    // "new destination" into an existing one.
    TestMachine m;
    m.Activate();
    m.WriteFile("C:\\src\\agent.exe", "new content");
    if (c.src_read_only) {
      ASSERT_FALSE(SetFileAttributes("C:\\src\\agent.exe", kFileAttributeReadOnly));
    }
    if (c.dst_exists) {
      m.WriteFile("C:\\dst\\agent.exe", "a longer old content");
      // The hidden bit marks the old destination, so the checks below can tell its attributes from
      // those of the source.
      ASSERT_FALSE(SetFileAttributes("C:\\dst\\agent.exe", kHidden | (c.dst_read_only ? kFileAttributeReadOnly : 0)));
    } else {
      fs::create_directories(m.Host("C:\\dst"));
    }
    ASSERT_FALSE(CopyFile("C:\\src\\agent.exe", "C:\\dst\\agent.exe"));
    EXPECT_EQ(m.ReadFile("C:\\dst\\agent.exe"), "new content");
    auto attrs = GetFileAttributes("C:\\dst\\agent.exe");
    ASSERT_TRUE(attrs.ok());
    // Read-only follows the source both ways: a read-only destination turns writable after a copy
    // from a writable source. Hidden stays with a destination that already existed and is not
    // given to a new one.
    EXPECT_EQ((attrs.value() & kFileAttributeReadOnly) != 0, c.src_read_only);
    EXPECT_EQ((attrs.value() & kHidden) != 0, c.dst_exists);
  }
}

TEST_F(FileTest, CopyFileReturnsThePlatformError) {
  EXPECT_EQ(CopyFile("C:\\missing.exe", "C:\\out.exe").system_code(), win_error::kFileNotFound);
  EXPECT_FALSE(machine_.Exists("C:\\out.exe"));
  machine_.WriteFile("C:\\in.exe", "x");
  // A missing parent directory is not created for the copy, and its error differs from that of a
  // missing source.
  EXPECT_EQ(CopyFile("C:\\in.exe", "C:\\nodir\\out.exe").system_code(), win_error::kPathNotFound);
}

TEST_F(FileTest, CopyDirExLeavesOutExactNamesAtEveryLevel) {
  machine_.WriteFile("C:\\src\\a.exe", "top");
  machine_.WriteFile("C:\\src\\A.exe", "upper");
  machine_.WriteFile("C:\\src\\keep.txt", "k");
  machine_.WriteFile("C:\\src\\sub\\a.exe", "deep");
  machine_.WriteFile("C:\\src\\sub\\b.dll", "b");
  machine_.WriteFile("C:\\src\\sub\\a.exe.bak", "bak");
  machine_.WriteFile("C:\\src\\dirs\\a.exe\\inside.txt", "a directory named a.exe");
  fs::create_directories(machine_.Host("C:\\src\\empty"));
  machine_.WriteFile("C:\\dst\\only_here.txt", "stays");
  machine_.WriteFile("C:\\dst\\keep.txt", "old");

  // Names are compared whole and with regard to case, so "A.exe" and "a.exe.bak" are copied. The
  // rule holds for directories too: dirs\a.exe is left out with its content, and "dirs/" arrives
  // empty. The destination is given with forward slashes and a trailing one on purpose.
  ASSERT_FALSE(CopyDirEx("C:\\src", "C:/dst/", {"a.exe"}));
  // The copy merges into what is there: only_here.txt survives, while keep.txt takes the source's
  // content.
  EXPECT_EQ(Tree("C:\\dst"), (std::vector<std::string>{"A.exe", "dirs/", "empty/", "keep.txt", "only_here.txt",
                                                        "sub/", "sub/a.exe.bak", "sub/b.dll"}));
  EXPECT_EQ(machine_.ReadFile("C:\\dst\\keep.txt"), "k");
  EXPECT_EQ(machine_.ReadFile("C:\\dst\\A.exe"), "upper");

  EXPECT_EQ(CopyDirEx("C:\\nothing", "C:\\dst2", {}).system_code(), win_error::kFileNotFound);
  // The source is found missing before anything is created at the destination.
  EXPECT_FALSE(machine_.Exists("C:\\dst2"));
}

TEST_F(FileTest, TreeCopiesRefuseHostNamesThatWouldClimbOutOfTheTree) {
  // A Linux name holding a backslash reads as several Windows components.
  machine_.WriteFile("C:\\planted.txt", "planted");
  machine_.WriteFile("C:\\src\\a.txt", "a");
  // To the host this is one file name inside src. Joined to C:\out\deep as a Windows path it would
  // climb one level and land at C:\out\planted.txt.
  std::ofstream(machine_.Host("C:\\src") + "/..\\planted.txt") << "x";
  fs::create_directories(machine_.Host("C:\\src") + "/sub/..\\..\\up");
  const struct {
    const char* name;
    std::function<Error()> copy;
  } cases[] = {
      {"CopyDirEx", [] { return CopyDirEx("C:\\src", "C:\\out\\deep", {}); }},
      {"CopyDir", [] { return CopyDir("C:\\src", "C:\\out\\deep", ""); }},
      {"CopyDir with a suffix", [] { return CopyDir("C:\\src", "C:\\out\\deep", ".txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = c.copy();
    EXPECT_EQ(e.system_code(), win_error::kInvalidName);
    // The message must name the offending entry, which also shows which of the two planted names
    // stopped the copy.
    EXPECT_NE(e.message().find("..\\planted.txt"), std::string::npos) << e.message();
    EXPECT_FALSE(machine_.Exists("C:\\out\\planted.txt"));
    EXPECT_EQ(machine_.ReadFile("C:\\planted.txt"), "planted");
    // The copy stops at the first bad name, so this one is taken away to let the next call reach
    // the one inside sub.
    fs::remove(machine_.Host("C:\\src") + "/..\\planted.txt");
    // the same name one level down
    e = c.copy();
    EXPECT_EQ(e.system_code(), win_error::kInvalidName);
    EXPECT_NE(e.message().find("..\\..\\up"), std::string::npos) << e.message();
    EXPECT_FALSE(machine_.Exists("C:\\out\\up"));
    // Put back so that the next row starts with both names in place.
    std::ofstream(machine_.Host("C:\\src") + "/..\\planted.txt") << "x";
  }
}

TEST_F(FileTest, CopyDirCopiesOnlyTheSuffixButEveryDirectory) {
  machine_.WriteFile("C:\\drv\\x.INF", "inf");
  machine_.WriteFile("C:\\drv\\x.sys", "sys");
  machine_.WriteFile("C:\\drv\\inf", "no extension");
  machine_.WriteFile("C:\\drv\\x.inf.old", "old");
  machine_.WriteFile("C:\\drv\\amd64\\y.inf", "deep inf");
  machine_.WriteFile("C:\\drv\\amd64\\y.cat", "cat");
  fs::create_directories(machine_.Host("C:\\drv\\w10\\empty"));

  // The suffix is matched without regard to case, so x.INF counts, and only at the end of a name,
  // so x.inf.old does not. A file called just "inf" has no dot and is left out.
  ASSERT_FALSE(CopyDir("C:\\drv", "C:\\ProgramData\\zorvik/drv", ".inf"));
  // Directories are made even when nothing in them matches, as w10/empty/ shows.
  EXPECT_EQ(Tree(kMakerDir + "\\drv"),
            (std::vector<std::string>{"amd64/", "amd64/y.inf", "w10/", "w10/empty/", "x.INF"}));

  ASSERT_FALSE(CopyDir("C:\\drv", "C:\\all", ""));
  // Nine entries are the whole source tree: six files and three directories.
  EXPECT_EQ(Tree("C:\\all").size(), 9u);
}

TEST_F(FileTest, CopyDirStopsAtTheFirstError) {
  machine_.WriteFile("C:\\src\\a.txt", "a");
  machine_.WriteFile("C:\\src\\b.txt", "b");
  machine_.WriteFile("C:\\src\\c.txt", "c");
  // A directory where a file must go cannot be opened for writing.
  fs::create_directories(machine_.Host("C:\\dst\\b.txt"));
  // The copy goes in name order: a.txt is already there when b.txt fails, and c.txt is never
  // tried. What was copied before the error is not taken back.
  EXPECT_EQ(CopyDir("C:\\src", "C:\\dst", "").system_code(), win_error::kAccessDenied);
  EXPECT_EQ(machine_.ReadFile("C:\\dst\\a.txt"), "a");
  EXPECT_FALSE(machine_.Exists("C:\\dst\\c.txt"));
}

TEST_F(FileTest, MoveFileExReportsTheReason) {
  machine_.WriteFile("C:\\brivel.exe", "new");
  machine_.WriteFile("C:\\brivel_old.exe", "old");
  // With flags 0 an existing target is refused and keeps its content; with flag 1 the same move
  // replaces it.
  EXPECT_EQ(platform::MoveFile("C:\\brivel.exe", "C:\\brivel_old.exe", 0).system_code(), win_error::kAlreadyExists);
  EXPECT_EQ(machine_.ReadFile("C:\\brivel_old.exe"), "old");
  EXPECT_FALSE(platform::MoveFile("C:\\brivel.exe", "C:\\brivel_old.exe", 1));
  EXPECT_EQ(machine_.ReadFile("C:\\brivel_old.exe"), "new");
  EXPECT_FALSE(machine_.Exists("C:\\brivel.exe"));
  // The successful move took brivel.exe away, so moving it again reports a missing source.
  EXPECT_EQ(platform::MoveFile("C:\\brivel.exe", "C:\\x.exe", 1).system_code(), win_error::kFileNotFound);
}

}  // namespace
}  // namespace brivel::utils
