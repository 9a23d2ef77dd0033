// The files of the emulated machine behave as Windows files: attributes,
// error numbers, moves and replacement.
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

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Activate(); }

  fs::perms Perms(const std::string& windows_path) const {
    return fs::status(machine_.Host(windows_path)).permissions();
  }
  uint32_t Attrs(std::string_view path) const {
    auto a = GetFileAttributes(path);
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.value_or(0);
  }
  std::vector<std::string> Names(const std::string& windows_path) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(machine_.Host(windows_path)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TestMachine machine_;
};

TEST_F(FilesTest, AttributesFollowWindowsRules) {
  machine_.WriteFile("C:\\f.txt", "x");
  fs::create_directories(machine_.Host("C:\\Dir"));
  EXPECT_EQ(Attrs("C:\\f.txt"), kAttrNormal);
  EXPECT_EQ(Attrs("C:\\Dir"), kAttrDirectory);

  ASSERT_FALSE(SetFileAttributes("C:\\f.txt", kAttrReadOnly | kAttrHidden | kAttrSystem));
  EXPECT_EQ(Attrs("C:\\f.txt"), kAttrReadOnly | kAttrHidden | kAttrSystem);
  EXPECT_EQ(Perms("C:\\f.txt") & fs::perms::owner_write, fs::perms::none);

  // Clearing read-only makes the file writable and keeps the other bits.
  ASSERT_FALSE(SetFileAttributes("C:\\f.txt", kAttrHidden | kAttrSystem));
  EXPECT_EQ(Attrs("C:\\f.txt"), kAttrHidden | kAttrSystem);
  EXPECT_NE(Perms("C:\\f.txt") & fs::perms::owner_write, fs::perms::none);

  // Changing a hidden bit of a read-only file keeps it read-only.
  ASSERT_FALSE(SetFileAttributes("C:\\f.txt", kAttrReadOnly | kAttrArchive));
  EXPECT_EQ(Attrs("C:\\f.txt"), kAttrReadOnly | kAttrArchive);
  ASSERT_FALSE(SetFileAttributes("C:\\f.txt", kAttrNormal));
  EXPECT_EQ(Attrs("C:\\f.txt"), kAttrNormal);

  // Read-only on a directory does not stop files being created in it.
  ASSERT_FALSE(SetFileAttributes("C:\\Dir", kAttrReadOnly | kAttrHidden));
  EXPECT_EQ(Attrs("c:\\dir"), kAttrDirectory | kAttrReadOnly | kAttrHidden);
  EXPECT_FALSE(ReplaceFile("C:\\Dir\\new.txt", "n"));
}

TEST_F(FilesTest, FailuresCarryWindowsErrorNumbers) {
  machine_.WriteFile("C:\\f.txt", "x");
  fs::create_directories(machine_.Host("C:\\Dir"));
  const struct {
    const char* path;
    uint32_t code;
  } cases[] = {
      {"C:\\missing.txt", win_error::kFileNotFound},
      {"C:\\nodir\\missing.txt", win_error::kPathNotFound},
      {"C:\\f.txt\\below", win_error::kPathNotFound},
      {"Q:\\f.txt", win_error::kPathNotFound},
      {"relative.txt", win_error::kPathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileAttributes(c.path).error().system_code(), c.code) << c.path;
    EXPECT_EQ(File::Open(c.path, OpenMode::kRead).error().system_code(), c.code) << c.path;
  }
  EXPECT_EQ(GetFileAttributes(std::string("C:\\f.txt\0x", 10)).error().system_code(), win_error::kInvalidName);
  EXPECT_EQ(File::Open("C:\\Dir", OpenMode::kRead).error().system_code(), win_error::kAccessDenied);
  EXPECT_EQ(ListDirectory("C:\\f.txt").error().system_code(), win_error::kDirectory);
  EXPECT_EQ(RemoveDirectory("C:\\f.txt").system_code(), win_error::kDirectory);
  EXPECT_EQ(RemoveFile("C:\\Dir").system_code(), win_error::kAccessDenied);
  machine_.WriteFile("C:\\Dir\\inside.txt", "i");
  EXPECT_EQ(RemoveDirectory("C:\\Dir").system_code(), win_error::kDirNotEmpty);
}

TEST_F(FilesTest, ReadOnlyFilesRefuseChangesEvenToRoot) {
  machine_.WriteFile("C:\\ro.txt", "old");
  ASSERT_FALSE(SetFileAttributes("C:\\ro.txt", kAttrReadOnly));
  EXPECT_EQ(File::Open("C:\\ro.txt", OpenMode::kReadWriteTruncate).error().system_code(), win_error::kAccessDenied);
  EXPECT_EQ(File::Open("C:\\ro.txt", OpenMode::kAppend).error().system_code(), win_error::kAccessDenied);
  EXPECT_EQ(RemoveFile("C:\\ro.txt").system_code(), win_error::kAccessDenied);
  EXPECT_EQ(ReplaceFile("C:\\ro.txt", "new").system_code(), win_error::kAccessDenied);
  EXPECT_EQ(machine_.ReadFile("C:\\ro.txt"), "old");
  EXPECT_TRUE(File::Open("C:\\ro.txt", OpenMode::kRead).ok());
}

TEST_F(FilesTest, FileModesTruncateAppendAndRead) {
  machine_.WriteFile("C:\\Logs\\Day.log", "previous");
  {
    auto f = File::Open("c:/logs/day.log", OpenMode::kAppend);
    ASSERT_TRUE(f.ok()) << f.error().message();
    ASSERT_FALSE(f.value().Write(" one"));
    ASSERT_FALSE(f.value().Write(" two"));
  }
  EXPECT_EQ(machine_.ReadFile("C:\\Logs\\Day.log"), "previous one two");

  auto f = File::Open("C:\\Logs\\Day.log", OpenMode::kReadWriteTruncate);
  ASSERT_TRUE(f.ok());
  ASSERT_FALSE(f.value().Write("fresh"));
  File moved = std::move(f.value());
  EXPECT_FALSE(f.value().is_open());
  moved.Close();
  EXPECT_EQ(machine_.ReadFile("C:\\Logs\\Day.log"), "fresh");

  auto r = File::Open("C:\\LOGS\\DAY.LOG", OpenMode::kRead);
  ASSERT_TRUE(r.ok());
  char buffer[16];
  EXPECT_EQ(r.value().Read(buffer, sizeof buffer).value_or(0), 5u);
  EXPECT_EQ(r.value().Read(buffer, sizeof buffer).value_or(1), 0u);
  EXPECT_EQ(Names("C:\\Logs"), std::vector<std::string>{"Day.log"});
}

TEST_F(FilesTest, MoveFileReplacesOnlyWhenAsked) {
  machine_.WriteFile("C:\\a.txt", "A");
  machine_.WriteFile("C:\\b.txt", "B");
  EXPECT_EQ(MoveFile("C:\\a.txt", "C:\\b.txt", 0).system_code(), win_error::kAlreadyExists);
  EXPECT_EQ(machine_.ReadFile("C:\\a.txt"), "A");
  EXPECT_EQ(machine_.ReadFile("C:\\b.txt"), "B");

  ASSERT_FALSE(MoveFile("C:\\a.txt", "C:\\B.TXT", kMoveReplaceExisting | kMoveWriteThrough));
  EXPECT_FALSE(machine_.Exists("C:\\a.txt"));
  EXPECT_EQ(machine_.ReadFile("C:\\b.txt"), "A");

  machine_.WriteFile("C:\\ro.txt", "R");
  ASSERT_FALSE(SetFileAttributes("C:\\ro.txt", kAttrReadOnly));
  EXPECT_EQ(MoveFile("C:\\b.txt", "C:\\ro.txt", kMoveReplaceExisting).system_code(), win_error::kAccessDenied);
  fs::create_directories(machine_.Host("C:\\Dir"));
  EXPECT_EQ(MoveFile("C:\\b.txt", "C:\\Dir", kMoveReplaceExisting).system_code(), win_error::kAccessDenied);
  EXPECT_EQ(MoveFile("C:\\gone.txt", "C:\\c.txt", 0).system_code(), win_error::kFileNotFound);
  EXPECT_EQ(MoveFile("C:\\b.txt", "C:\\nodir\\c.txt", 0).system_code(), win_error::kPathNotFound);

  // A change of case renames the file itself.
  ASSERT_FALSE(MoveFile("C:\\b.txt", "C:\\Brivel_Old.TXT", 0));
  ASSERT_FALSE(MoveFile("C:\\brivel_old.txt", "C:\\BRIVEL_OLD.TXT", 0));
  EXPECT_EQ(Names("C:\\"), (std::vector<std::string>{"BRIVEL_OLD.TXT", "Dir", "ro.txt"}));

  // Directories move too, but never over something.
  ASSERT_FALSE(MoveFile("C:\\Dir", "C:\\Dir2", 0));
  EXPECT_TRUE(fs::is_directory(machine_.Host("C:\\Dir2")));
  EXPECT_FALSE(MoveFile("C:\\Dir2", "c:\\dir2\\", 0));
  EXPECT_TRUE(fs::is_directory(machine_.Host("C:\\Dir2")));
}

// Drive D of the machine on another file system (a tmpfs), removed at the end.
class OtherFileSystemDrive {
 public:
  explicit OtherFileSystemDrive(const TestMachine& m) {
    char tmpl[] = "/dev/shm/brivel-drive-XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    if (dir_.empty()) return;
    fs::create_directories(m.root() + "/drives");
    fs::create_directory_symlink(dir_, m.root() + "/drives/d");
    struct stat c {}, d {};
    other_ = stat(m.Host("C:\\").c_str(), &c) == 0 && stat(dir_.c_str(), &d) == 0 && c.st_dev != d.st_dev;
  }
  ~OtherFileSystemDrive() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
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
  EXPECT_EQ(MoveFile("C:\\new.exe", "D:\\app\\agent.exe", kMoveReplaceExisting).system_code(),
            win_error::kNotSameDevice);

  // A reader of the old file keeps the old file: it is replaced, not rewritten.
  std::ifstream reader(machine_.Host("D:\\app\\agent.exe"));
  ASSERT_FALSE(MoveFile("C:\\new.exe", "d:\\APP\\agent.exe", kMoveReplaceExisting | kMoveCopyAllowed));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old content, longer");
  EXPECT_EQ(machine_.ReadFile("D:\\app\\agent.exe"), "new content");
  EXPECT_EQ(Attrs("D:\\app\\agent.exe"), kAttrReadOnly | kAttrHidden | kAttrSystem);
  EXPECT_FALSE(machine_.Exists("C:\\new.exe"));
  EXPECT_EQ(Names("D:\\app"), std::vector<std::string>{"agent.exe"});

  // Back to a new name on C, with the attributes and without a leftover.
  ASSERT_FALSE(MoveFile("D:\\app\\agent.exe", "C:\\back.exe", kMoveCopyAllowed | kMoveWriteThrough));
  EXPECT_EQ(machine_.ReadFile("C:\\back.exe"), "new content");
  EXPECT_EQ(Attrs("C:\\back.exe"), kAttrReadOnly | kAttrHidden | kAttrSystem);
  EXPECT_EQ(Names("D:\\app"), std::vector<std::string>{});
  EXPECT_EQ(Names("C:\\"), std::vector<std::string>{"back.exe"});
}

TEST_F(FilesTest, ReplaceFileWritesWholeFilesWithTheirMode) {
  EXPECT_EQ(ReplaceFile("C:\\data\\state.json", "{}").system_code(), win_error::kPathNotFound);

  fs::create_directories(machine_.Host("C:\\Data"));
  ASSERT_FALSE(ReplaceFile("c:\\data\\state.json", "first"));
  ASSERT_FALSE(ReplaceFile("C:\\DATA\\STATE.JSON", "second, longer"));
  EXPECT_EQ(machine_.ReadFile("C:\\Data\\state.json"), "second, longer");
  EXPECT_EQ(Perms("C:\\Data\\state.json") & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  ASSERT_FALSE(ReplaceFile("C:\\Data\\secret", "s3", true));
  EXPECT_EQ(Perms("C:\\Data\\secret") & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // No temporary file stays behind.
  EXPECT_EQ(Names("C:\\Data"), (std::vector<std::string>{"secret", "state.json"}));
  auto read = ReadFile("C:\\Data\\secret");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "s3");
}

// Only a hidden temporary with a writer's pid is ever a leftover to remove.
TEST(TemporaryFiles, OnlyTemporariesNameTheirWriter) {
  struct Case {
    const char* entry;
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
  for (const auto& c : cases)
    EXPECT_EQ(posix::WriterOfTemporary(c.entry), c.writer) << c.entry;
}

TEST_F(FilesTest, CreateDirectoriesReusesExistingComponentsInAnyCase) {
  fs::create_directories(machine_.Host("C:\\ProgramData"));
  ASSERT_FALSE(CreateDirectories("C:\\programdata\\zorvik/brivel"));
  ASSERT_FALSE(CreateDirectories("C:\\PROGRAMDATA\\Zorvik\\brivel"));
  EXPECT_EQ(Names("C:\\"), std::vector<std::string>{"ProgramData"});
  EXPECT_TRUE(fs::is_directory(machine_.Host(kProg)));

  machine_.WriteFile("C:\\file", "f");
  EXPECT_EQ(CreateDirectories("C:\\file").system_code(), win_error::kAlreadyExists);
  EXPECT_EQ(CreateDirectories("C:\\file\\sub").system_code(), win_error::kPathNotFound);
  EXPECT_EQ(CreateDirectories("Q:\\x").system_code(), win_error::kPathNotFound);
}

TEST_F(FilesTest, OwnerOnlyDirectoriesAreClosedToOtherUsers) {
  fs::create_directories(machine_.Host("C:\\ProgramData"));
  const fs::perms before = Perms("C:\\ProgramData");
  ASSERT_FALSE(CreateDirectories(kProg + "\\log", true));
  for (const std::string& created : {kMakerDir, kProg, kProg + "\\log"})
    EXPECT_EQ(Perms(created), fs::perms::owner_all) << created;
  EXPECT_EQ(Perms("C:\\ProgramData"), before);  // existing ones stay as they are
}

TEST_F(FilesTest, StatListAndTimes) {
  machine_.WriteFile("C:\\Dir\\f.bin", "12345");
  fs::create_directories(machine_.Host("C:\\Dir\\Sub"));
  auto info = Stat("C:\\dir\\F.BIN");
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info.value().is_directory);
  EXPECT_EQ(info.value().size, 5u);

  const FileTime when = FileTime(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(250);
  ASSERT_FALSE(SetModifiedTime("C:\\Dir\\f.bin", when));
  EXPECT_EQ(Stat("C:\\Dir\\f.bin").value().modified, when);

  auto list = ListDirectory("C:\\Dir");
  ASSERT_TRUE(list.ok());
  auto entries = list.value();
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Sub");
  EXPECT_TRUE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, "f.bin");
  EXPECT_FALSE(entries[1].is_directory);
}

TEST_F(FilesTest, FreeBytesComesFromTheMachineWhenGiven) {
  machine_.AddDrive('d');
  machine_.settings()["freeMiB"] = {{"C", 3}};
  machine_.Activate();
  EXPECT_EQ(FreeBytes("c:\\Windows").value_or(0), 3u * 1024 * 1024);
  EXPECT_GT(FreeBytes("D:\\").value_or(0), 0u);
  EXPECT_EQ(FreeBytes("E:\\").error().system_code(), win_error::kPathNotFound);
}

}  // namespace
}  // namespace brivel::platform
