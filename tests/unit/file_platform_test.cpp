// The emulated machine's files as the host keeps them: modes, moves across
// file systems, temporaries, free space. The answers both builds give alike
// are in file_windows_answers_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "platform/posix/temp_file.h"
#include "platform/win_errors.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;
using brivel::testing::kMakerDir;

namespace brivel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestMachine;

// Gives each test a fresh emulated machine, already active, and helpers that look at it from both
// sides: Perms and Names read the host's files, Attrs asks through the platform functions.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Activate(); }

  fs::perms Perms(const std::string& windows_path) const {
    return fs::status(machine_.Host(windows_path)).permissions();
  }
  uint32_t Attrs(std::string_view path) const {
    auto a = GetFileAttributes(path);
    // A failed query is reported here and then read as 0, so the caller's comparison still runs
    // instead of the test breaking off.
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.value_or(0);
  }
  std::vector<std::string> Names(const std::string& windows_path) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(machine_.Host(windows_path)))
      names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before a test compares them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TestMachine machine_;
};

// Read-only is the host file's write bit; a new file has no other bits.
TEST_F(FilesTest, ReadOnlyIsTheHostFilesWriteBit) {
  machine_.WriteFile("C:\\f.txt", "x");
  EXPECT_EQ(Attrs("C:\\f.txt"), kAttrNormal);
  ASSERT_FALSE(SetFileAttributes("C:\\f.txt", kAttrReadOnly | kAttrHidden | kAttrSystem));
  EXPECT_EQ(Perms("C:\\f.txt") & fs::perms::owner_write, fs::perms::none);
  // Setting attributes replaces the whole set: leaving out kAttrReadOnly is what gives the write
  // bit back.
  ASSERT_FALSE(SetFileAttributes("C:\\f.txt", kAttrHidden | kAttrSystem));
  EXPECT_NE(Perms("C:\\f.txt") & fs::perms::owner_write, fs::perms::none);
}

// The emulation takes full paths alone.
TEST_F(FilesTest, RelativePathsAreNotFound) {
  EXPECT_EQ(GetFileAttributes("relative.txt").error().system_code(), win_error::kPathNotFound);
  EXPECT_EQ(File::Open("relative.txt", OpenMode::kRead).error().system_code(), win_error::kPathNotFound);
}

// Drive D of the machine on another file system (a tmpfs), removed at the end.
class OtherFileSystemDrive {
 public:
  // Builds the drive in steps that may fail. Without a temporary directory dir_ stays empty and no
  // link is made, so a test must ask on_other_file_system() before relying on drive D.
  explicit OtherFileSystemDrive(const TestMachine& m) {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // chose.
    char tmpl[] = "/dev/shm/brivel-drive-XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    if (dir_.empty()) return;
    fs::create_directories(m.root() + "/drives");
    fs::create_directory_symlink(dir_, m.root() + "/drives/d");
    struct stat c {}, d {};
    // Having the directory is not enough, as the machine's root could lie on the same file system.
    // Only differing device numbers, with both stat calls successful, show that a move must copy.
    other_ = stat(m.Host("C:\\").c_str(), &c) == 0 && stat(dir_.c_str(), &d) == 0 && c.st_dev != d.st_dev;
  }
  ~OtherFileSystemDrive() {
    std::error_code ec;
    // The error_code form is used so that a failed removal does not throw out of the destructor.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // A copy would own the same directory, and the first of the two to go would remove it under the
  // other.
  OtherFileSystemDrive(const OtherFileSystemDrive&) = delete;
  OtherFileSystemDrive& operator=(const OtherFileSystemDrive&) = delete;
  bool on_other_file_system() const { return other_; }

 private:
  std::string dir_;
  bool other_ = false;
};

TEST_F(FilesTest, MoveFileAcrossFileSystemsReplacesAtomicallyWithTheSourceAttributes) {
  OtherFileSystemDrive drive(machine_);
  if (!drive.on_other_file_system()) GTEST_SKIP() << "no tmpfs at /dev/shm beside " << machine_.root();

  machine_.WriteFile("C:\\new.exe", "new content");
  ASSERT_FALSE(SetFileAttributes("C:\\new.exe", kAttrReadOnly | kAttrHidden | kAttrSystem));
  machine_.WriteFile("D:\\app\\agent.exe", "old content, longer");
  ASSERT_FALSE(SetFileAttributes("D:\\app\\agent.exe", kAttrArchive));
  // Without kMoveCopyAllowed a move between file systems is refused, even though replacing is
  // allowed. The same move succeeds below once that flag is added.
  EXPECT_EQ(MoveFile("C:\\new.exe", "D:\\app\\agent.exe", kMoveReplaceExisting).system_code(),
            win_error::kNotSameDevice);

  // A reader of the old file keeps the old file: it is replaced, not rewritten.
  std::ifstream reader(machine_.Host("D:\\app\\agent.exe"));
  ASSERT_FALSE(MoveFile("C:\\new.exe", "d:\\APP\\agent.exe", kMoveReplaceExisting | kMoveCopyAllowed));
  // The reader was opened before the move and still sees the old bytes. Had the target been
  // overwritten in place, it would read the new content.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old content, longer");
  EXPECT_EQ(machine_.ReadFile("D:\\app\\agent.exe"), "new content");
  // The target takes on the source's three attributes, and its own archive attribute is gone.
  EXPECT_EQ(Attrs("D:\\app\\agent.exe"), kAttrReadOnly | kAttrHidden | kAttrSystem);
  EXPECT_FALSE(machine_.Exists("C:\\new.exe"));
  // Seeing agent.exe alone shows that no temporary file stayed behind beside the target.
  EXPECT_EQ(Names("D:\\app"), std::vector<std::string>{"agent.exe"});

  // Back to a new name on C, with the attributes and without a leftover.
  ASSERT_FALSE(MoveFile("D:\\app\\agent.exe", "C:\\back.exe", kMoveCopyAllowed | kMoveWriteThrough));
  EXPECT_EQ(machine_.ReadFile("C:\\back.exe"), "new content");
  EXPECT_EQ(Attrs("C:\\back.exe"), kAttrReadOnly | kAttrHidden | kAttrSystem);
  EXPECT_EQ(Names("D:\\app"), std::vector<std::string>{});
  EXPECT_EQ(Names("C:\\"), std::vector<std::string>{"back.exe"});
}

TEST_F(FilesTest, ReplaceFileWritesFilesWithTheirMode) {
  fs::create_directories(machine_.Host("C:\\Data"));
  ASSERT_FALSE(ReplaceFile("c:\\data\\state.json", "first"));
  // The path differs in case from the first one yet must reach the same file, so the text is
  // replaced and no second file appears.
  ASSERT_FALSE(ReplaceFile("C:\\DATA\\STATE.JSON", "second, longer"));
  EXPECT_EQ(machine_.ReadFile("C:\\Data\\state.json"), "second, longer");
  // Owner may read and write, others may read: 0644 in octal. With true as third argument the file
  // is closed to everyone but its owner, 0600.
  EXPECT_EQ(Perms("C:\\Data\\state.json") & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_FALSE(ReplaceFile("C:\\Data\\secret", "s3", true));
  EXPECT_EQ(Perms("C:\\Data\\secret") & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Only a hidden temporary with a writer's pid is ever a leftover to remove.
TEST(TemporaryFiles, OnlyTemporariesNameTheirWriter) {
  struct Case {
    const char* entry;
    // The process id found in the name, or 0 for a name that is not a temporary.
    long writer;
  } cases[] = {
      {".GSHELL_Main.tmp-4242-Ab12Cd", 4242},
      {"GSHELL_Main", 0},
      {".GSHELL_Main", 0},
      {".GSHELL_Main.tmp-XXXXXX", 0},          // without a pid: an older writer's, left alone
      {".GSHELL_Main.tmp--Ab12Cd", 0},
      {".GSHELL_Main.tmp-4242-Ab12C", 0},      // not six characters
      {".GSHELL_Main.tmp-4242-Ab12Cd.x", 0},
      {".GSHELL_Main.tmp-42x2-Ab12Cd", 0},
      {".GSHELL_Main_del_2026_12_15-23_38_06.tmp-17-Ab12Cd", 17},
      {"GSHELL_Main.tmp-4242-Ab12Cd", 0},       // not hidden: not ours
      {"..tmp-4242-Ab12Cd", 0},
      {".x.tmp-1.tmp-4242-Ab12Cd", 4242},
      {".GSHELL_Main.tmp-99999999999999999999-Ab12Cd", 0},
  };
  // The last ".tmp-" decides, so ".x.tmp-1.tmp-4242-Ab12Cd" gives 4242 and not 1. A number too
  // long to be a process id gives 0 and is not cut down to some other process's id.
  for (const auto& c : cases)
    EXPECT_EQ(posix::WriterOfTemporary(c.entry), c.writer) << c.entry;
}

TEST_F(FilesTest, OwnerOnlyDirectoriesAreClosedToOtherUsers) {
  fs::create_directories(machine_.Host("C:\\ProgramData"));
  // Taken before the call, to show that the owner-only mode reaches just the directories the call
  // creates and not the parent that was already there.
  const fs::perms before = Perms("C:\\ProgramData");
  ASSERT_FALSE(CreateDirectories(kProg + "\\log", true));
  for (const std::string& created : {kMakerDir, kProg, kProg + "\\log"})
    EXPECT_EQ(Perms(created), fs::perms::owner_all) << created;
  EXPECT_EQ(Perms("C:\\ProgramData"), before);  // existing ones stay as they are
}

TEST_F(FilesTest, FreeBytesComesFromTheMachineWhenGiven) {
  machine_.AddDrive('d');
  machine_.settings()["freeMiB"] = {{"C", 3}};
  // SetUp has already activated the machine, so it is activated again after the drive and the
  // setting were added.
  machine_.Activate();
  // 3 MiB is 3 * 1048576 = 3145728 bytes. A path below the drive, in lower case, still finds the
  // entry for "C".
  EXPECT_EQ(FreeBytes("c:\\Windows").value_or(0), 3u * 1024 * 1024);
  // No amount is set for D, so nothing more exact than a positive number can be expected.
  EXPECT_GT(FreeBytes("D:\\").value_or(0), 0u);
  EXPECT_EQ(FreeBytes("E:\\").error().system_code(), win_error::kPathNotFound);
}

}  // namespace
}  // namespace brivel::platform
