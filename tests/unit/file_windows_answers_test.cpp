// Answers that both builds give alike, as Windows gives them to the caller.
// This file is compiled into the posix unit tests (against the emulated
// machine) and into the Windows tests (against the Win32 backend).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/win_errors.h"
#include "tests/support/under_wine.h"
#ifdef _WIN32
#include "tests/win32/win32_test_util.h"
#else
#include "tests/support/test_machine.h"
#endif

namespace brivel::platform {
namespace {

using testing::UnderWine;

#ifdef _WIN32
// A scratch directory; the empty drive is a fresh directory mapped as one
// (under wine: on Windows no empty volume is at hand).
class WorkDir : public win32_test::ScratchDir {
 protected:
  // The drive is mapped onto a directory got through Path(), so the mapping is let go first; the
  // base class then tears down its scratch directory with nothing mapped into it.
  void TearDown() override {
    drive_.reset();
    win32_test::ScratchDir::TearDown();
  }
  std::string Work() const { return dir(); }
  // "P:\" of an empty drive; empty when none could be mapped.
  std::string EmptyRoot() {
    // Mapped on the first call and kept for later ones, so a test may call this twice and see one
    // drive, and tests that need no drive take no letter.
    if (!drive_) drive_ = std::make_unique<win32_test::MappedDrive>(Path("empty-drive"));
    return drive_->root();
  }

 private:
  std::unique_ptr<win32_test::MappedDrive> drive_;
};
#else
// Offers the same Work() and EmptyRoot() as the Win32 fixture, so the test bodies below compile
// unchanged against either one. A helper that a test needs must exist in both.
class WorkDir : public ::testing::Test {
 protected:
  WorkDir() {
    machine_.AddDrive('e');
    machine_.Activate();
    // An Error is true when something failed, so EXPECT_FALSE means success here and throughout.
    // It cannot be an ASSERT, which returns from the function and so does not compile in a
    // constructor.
    EXPECT_FALSE(CreateDirectories(Work()));
  }
  std::string Work() const { return "C:\\work"; }
  std::string EmptyRoot() const { return "E:\\"; }

 private:
  testing::TestMachine machine_;
};
#endif

// Shared helpers of the tests. They use EXPECT rather than ASSERT, so a helper that fails marks
// the test as failed but lets it run on with a fallback value.
class SameAnswers : public WorkDir {
 protected:
  std::string At(const std::string& name) const { return Work() + "\\" + name; }
  static void Put(const std::string& path, const std::string& data) {
    Error e = ReplaceFile(path, data);
    EXPECT_FALSE(e) << path << ": " << e.message();
  }
  // A failed read gives a marker text instead of an error, so the comparison in the test fails and
  // prints it. Do not use that text as the data of a test file.
  static std::string Content(const std::string& path) { return ReadFile(path).value_or("(unreadable)"); }
  static uint32_t Attrs(const std::string& path) {
    auto a = GetFileAttributes(path);
    EXPECT_TRUE(a.ok()) << path << ": " << a.error().message();
    return a.value_or(0);
  }
  // The attributes but the archive bit, which Windows sets on every new
  // file and the emulation never, and "normal", which stands for no bits.
  static uint32_t Bits(const std::string& path) { return Attrs(path) & ~(kAttrArchive | kAttrNormal); }
  // A file's attributes as set. Wine reports the archive bit on every file
  // whatever was set (Windows keeps what was set), so there it is left out
  // of both sides.
  static void ExpectAttrs(const std::string& path, uint32_t expected) {
    // Both sides are reduced the same way under wine: if archive|read-only is read where read-only
    // was set, both become read-only and match. Elsewhere the comparison is exact, archive bit
    // included.
    uint32_t got = Attrs(path);
    if (UnderWine()) {
      got = PlainOfArchive(got);
      expected = PlainOfArchive(expected);
    }
    EXPECT_EQ(got, expected) << path;
  }
  static uint32_t PlainOfArchive(uint32_t attrs) {
    attrs &= ~kAttrArchive;
    // Windows reports "normal" rather than 0 for a file without attributes, so archive alone turns
    // into normal, while read-only with archive turns into read-only.
    return attrs == 0 ? kAttrNormal : attrs;
  }
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    auto list = ListDirectory(dir);
    EXPECT_TRUE(list.ok()) << dir << ": " << list.error().message();
    for (const auto& e : list.value_or(std::vector<DirEntry>{})) names.push_back(e.name);
    // The listing's own order is not part of the contract. This order goes by bytes, upper case
    // before lower, and the expected lists must be written that way: "Dir" comes before "ro.txt".
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The agent lock: one holder, this process included, until it lets go; a
// missing directory is not a held lock.
TEST_F(SameAnswers, AFileLockHasOneHolderAtATime) {
  const std::string path = Work() + "\\agent.lock";
  auto first = FileLock::TryAcquire(path);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The first lock is still held by this very process, so a lock that only shut out other
  // processes would wrongly succeed here.
  auto second = FileLock::TryAcquire(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().system_code(), win_error::kSharingViolation);
  first.value().Release();
  EXPECT_FALSE(first.value().held());
  auto third = FileLock::TryAcquire(path);
  ASSERT_TRUE(third.ok()) << third.error().message();
  // Moving must carry the lock along: the new owner holds it, and the moved-from object must not
  // have let it go, which the refused attempt below shows.
  FileLock moved = std::move(third.value());
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(FileLock::TryAcquire(path).ok());
  auto missing = FileLock::TryAcquire(Work() + "\\no-such-dir\\agent.lock");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().system_code(), win_error::kPathNotFound);
}

TEST_F(SameAnswers, EmptyDriveRootListsNothing) {
  if (EmptyRoot().empty()) GTEST_SKIP() << "no drive letter could be mapped";
  // A drive root has no "." and ".." entries, so a Win32 search in an empty one finds nothing and
  // reports an error. ListDirectory must still answer with success and an empty list.
  auto list = ListDirectory(EmptyRoot());
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_TRUE(list.value().empty());
}

TEST_F(SameAnswers, CreateDirectoriesThroughAFile) {
  const std::string file = Work() + "\\setup.log";
  ASSERT_FALSE(ReplaceFile(file, "x"));
  // The code depends on where the file stands in the path: as the last component it is "already
  // exists", as a parent at any depth it is "path not found".
  struct Case {
    std::string path;
    uint32_t code;
  } cases[] = {
      {file, win_error::kAlreadyExists},
      {file + "\\sub", win_error::kPathNotFound},
      {file + "\\sub\\deeper", win_error::kPathNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(CreateDirectories(c.path).system_code(), c.code) << c.path;
}

// Read-only comes and goes without the other bits; a directory is marked
// one; read-only on a directory does not stop files being made in it.
TEST_F(SameAnswers, AttributesFollowWindowsRules) {
  const std::string f = At("f.txt"), dir = At("Dir");
  Put(f, "x");
  ASSERT_FALSE(CreateDirectories(dir));
  EXPECT_EQ(Bits(f), 0u);
  EXPECT_EQ(Attrs(dir), kAttrDirectory);

  // Each call gives the whole set of attributes, not a change to it. To drop read-only and keep
  // the others, the next call names hidden and system again.
  ASSERT_FALSE(SetFileAttributes(f, kAttrReadOnly | kAttrHidden | kAttrSystem));
  ExpectAttrs(f, kAttrReadOnly | kAttrHidden | kAttrSystem);
  ASSERT_FALSE(SetFileAttributes(f, kAttrHidden | kAttrSystem));
  ExpectAttrs(f, kAttrHidden | kAttrSystem);
  EXPECT_EQ(Stat(f).value().attributes, Attrs(f));
  ASSERT_FALSE(SetFileAttributes(f, kAttrReadOnly | kAttrArchive));
  ExpectAttrs(f, kAttrReadOnly | kAttrArchive);
  ASSERT_FALSE(SetFileAttributes(f, kAttrNormal));
  ExpectAttrs(f, kAttrNormal);

  // Wine keeps no read-only bit on a directory.
  ASSERT_FALSE(SetFileAttributes(dir, kAttrReadOnly | kAttrHidden));
  // The directory bit was not passed to the call above but must still be reported. Under wine the
  // read-only bit is added to what was read, so only the other bits are really compared there.
  EXPECT_EQ(Attrs(At("dir")) | (UnderWine() ? kAttrReadOnly : 0), kAttrDirectory | kAttrReadOnly | kAttrHidden);
  EXPECT_FALSE(ReplaceFile(dir + "\\new.txt", "n"));
}

TEST_F(SameAnswers, FailuresCarryWindowsErrorNumbers) {
  const std::string f = At("f.txt"), dir = At("Dir");
  Put(f, "x");
  ASSERT_FALSE(CreateDirectories(dir));
  // A missing last component gives "file not found"; a missing parent, or a file used as one,
  // gives "path not found". Asking for attributes and opening must agree on each path.
  const struct {
    std::string path;
    uint32_t code;
  } cases[] = {
      {At("missing.txt"), win_error::kFileNotFound},
      {At("nodir\\missing.txt"), win_error::kPathNotFound},
      {f + "\\below", win_error::kPathNotFound},
      // a drive nobody has (wine answers 2)
      {"Q:\\f.txt", UnderWine() ? win_error::kFileNotFound : win_error::kPathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileAttributes(c.path).error().system_code(), c.code) << c.path;
    EXPECT_EQ(File::Open(c.path, OpenMode::kRead).error().system_code(), c.code) << c.path;
  }
  // The length 2 keeps the NUL in the string. A backend that passed the path on as a C string
  // would stop at the NUL, find the existing f.txt and succeed, so the name must be refused
  // beforehand.
  EXPECT_EQ(GetFileAttributes(f + std::string("\0x", 2)).error().system_code(), win_error::kInvalidName);
  EXPECT_EQ(File::Open(dir, OpenMode::kRead).error().system_code(), win_error::kAccessDenied);
  // Listing a file: Windows answers 267, wine 123.
  EXPECT_EQ(ListDirectory(f).error().system_code(), UnderWine() ? win_error::kInvalidName : win_error::kDirectory);
  EXPECT_EQ(ListDirectory(At("absent")).error().system_code(), win_error::kFileNotFound);
  EXPECT_EQ(RemoveDirectory(f).system_code(), win_error::kDirectory);
  EXPECT_EQ(RemoveFile(dir).system_code(), win_error::kAccessDenied);
  EXPECT_EQ(RemoveFile(At("missing.txt")).system_code(), win_error::kFileNotFound);
  // The directory was empty until now; with a file inside, its removal must be refused rather than
  // take the contents along.
  Put(dir + "\\inside.txt", "i");
  EXPECT_EQ(RemoveDirectory(dir).system_code(), win_error::kDirNotEmpty);
}

TEST_F(SameAnswers, ReadOnlyFilesRefuseChanges) {
  // Wine keeps read-only as the Unix mode, which root (the tests' user)
  // passes.
  if (UnderWine()) GTEST_SKIP() << "wine as root writes read-only files";
  const std::string ro = At("ro.txt");
  Put(ro, "old");
  ASSERT_FALSE(SetFileAttributes(ro, kAttrReadOnly));
  EXPECT_EQ(File::Open(ro, OpenMode::kReadWriteTruncate).error().system_code(), win_error::kAccessDenied);
  EXPECT_EQ(File::Open(ro, OpenMode::kAppend).error().system_code(), win_error::kAccessDenied);
  EXPECT_EQ(RemoveFile(ro).system_code(), win_error::kAccessDenied);
  EXPECT_EQ(ReplaceFile(ro, "new").system_code(), win_error::kAccessDenied);
  // Read after all four refused changes: the truncating open in particular must fail before it
  // empties the file.
  EXPECT_EQ(Content(ro), "old");
  EXPECT_TRUE(File::Open(ro, OpenMode::kRead).ok());
}

TEST_F(SameAnswers, FileModesTruncateAppendAndRead) {
  ASSERT_FALSE(CreateDirectories(At("Logs")));
  const std::string log = At("Logs\\Day.log");
  EXPECT_EQ(File::Open(log, OpenMode::kRead).error().system_code(), win_error::kFileNotFound);
  // Append creates the missing file on the first pass, where the plain read above failed, and on
  // the second must start at the existing end. The CR LF pairs must reach the disk untranslated.
  for (const char* line : {"one\r\n", "two\r\n"}) {
    auto f = File::Open(log, OpenMode::kAppend);
    ASSERT_TRUE(f.ok()) << f.error().message();
    ASSERT_FALSE(f.value().Write(line));
  }
  {
    auto f = File::Open(At("logs/day.log"), OpenMode::kAppend);
    ASSERT_TRUE(f.ok()) << f.error().message();
    ASSERT_FALSE(f.value().Write("3"));
  }
  EXPECT_EQ(Content(log), "one\r\ntwo\r\n3");

  auto f = File::Open(log, OpenMode::kReadWriteTruncate);
  ASSERT_TRUE(f.ok());
  ASSERT_FALSE(f.value().Write("fresh"));
  // The handle passes to the new object and the old one counts as closed. Closing the new one
  // before the read below makes sure that the data is written and the file is free.
  File moved = std::move(f.value());
  EXPECT_FALSE(f.value().is_open());
  moved.Close();
  EXPECT_EQ(Content(log), "fresh");

  auto r = File::Open(At("LOGS\\DAY.LOG"), OpenMode::kRead);
  ASSERT_TRUE(r.ok());
  char buffer[16];
  EXPECT_EQ(r.value().Read(buffer, sizeof buffer).value_or(0), 5u);
  // End of file is a successful read of 0 bytes. The fallback of 1 makes an error fail the check,
  // just as the fallback of 0 does for the 5 bytes of "fresh" above.
  EXPECT_EQ(r.value().Read(buffer, sizeof buffer).value_or(1), 0u);
  r.value().Close();
  EXPECT_FALSE(r.value().is_open());
  // Opening by other spellings, with other case or slashes, must reach the one file and leave the
  // name it was created with.
  EXPECT_EQ(Names(At("Logs")), std::vector<std::string>{"Day.log"});
}

TEST_F(SameAnswers, MoveFileReplacesOnlyWhenAsked) {
  const std::string a = At("a.txt"), b = At("b.txt");
  Put(a, "A");
  Put(b, "B");
  EXPECT_EQ(MoveFile(a, b, 0).system_code(), win_error::kAlreadyExists);
  EXPECT_EQ(Content(a), "A");
  EXPECT_EQ(Content(b), "B");

  // The target differs from b.txt only in case, so it names that file and replaces it; no second
  // entry may appear.
  ASSERT_FALSE(MoveFile(a, At("B.TXT"), kMoveReplaceExisting | kMoveWriteThrough));
  EXPECT_EQ(GetFileAttributes(a).error().system_code(), win_error::kFileNotFound);
  EXPECT_EQ(Content(b), "A");
  // The source went away with the move above, and the flag for replacing does not hide that.
  EXPECT_EQ(MoveFile(a, b, kMoveReplaceExisting).system_code(), win_error::kFileNotFound);

  const std::string ro = At("ro.txt"), dir = At("Dir");
  Put(ro, "R");
  ASSERT_FALSE(SetFileAttributes(ro, kAttrReadOnly));
  if (!UnderWine()) {  // wine as root replaces read-only files
    EXPECT_EQ(MoveFile(b, ro, kMoveReplaceExisting).system_code(), win_error::kAccessDenied);
  }
  ASSERT_FALSE(CreateDirectories(dir));
  EXPECT_EQ(MoveFile(b, dir, kMoveReplaceExisting).system_code(), win_error::kAccessDenied);
  EXPECT_EQ(MoveFile(b, At("nodir\\c.txt"), 0).system_code(), win_error::kPathNotFound);

  // A change of case renames the file itself (wine leaves the name alone).
  ASSERT_FALSE(MoveFile(b, At("Brivel_Old.TXT"), 0));
  // No replace flag is given although the target name is already taken, since the file in the way
  // is the source itself.
  ASSERT_FALSE(MoveFile(At("brivel_old.txt"), At("BRIVEL_OLD.TXT"), 0));
  EXPECT_EQ(Names(Work()), (std::vector<std::string>{UnderWine() ? "Brivel_Old.TXT" : "BRIVEL_OLD.TXT", "Dir", "ro.txt"}));

  // Directories move too, but never over something.
  ASSERT_FALSE(MoveFile(dir, At("Dir2"), 0));
  EXPECT_TRUE(Stat(At("Dir2")).value().is_directory);
  // The target is the same directory in other case and with a trailing backslash. The move must
  // report success and leave the directory in place.
  EXPECT_FALSE(MoveFile(At("Dir2"), At("dir2\\"), 0));
  EXPECT_TRUE(Stat(At("Dir2")).value().is_directory);
}

// Whole files or nothing, whatever they hold, and no temporary stays.
TEST_F(SameAnswers, ReplaceFileWritesWholeFiles) {
  EXPECT_EQ(ReplaceFile(At("data\\state.json"), "{}").system_code(), win_error::kPathNotFound);
  ASSERT_FALSE(CreateDirectories(At("Data")));
  ASSERT_FALSE(ReplaceFile(At("data\\state.json"), "first, and longer"));
  // Shorter than the text before it, so leftover bytes would show if the old file were written
  // over in place without being cut.
  ASSERT_FALSE(ReplaceFile(At("DATA\\STATE.JSON"), "second"));
  EXPECT_EQ(Content(At("Data\\state.json")), "second");
  ASSERT_FALSE(ReplaceFile(At("Data\\secret"), std::string("s\0b", 3), true));
  EXPECT_EQ(Content(At("Data\\secret")), std::string("s\0b", 3));
  EXPECT_EQ(Names(At("Data")), (std::vector<std::string>{"secret", "state.json"}));
}

TEST_F(SameAnswers, CreateDirectoriesReusesExistingComponentsInAnyCase) {
  ASSERT_FALSE(CreateDirectories(At("ProgramData")));
  ASSERT_FALSE(CreateDirectories(At("programdata\\zorvik/brivel")));
  ASSERT_FALSE(CreateDirectories(At("PROGRAMDATA\\Zorvik\\brivel")));
  // Three spellings were asked for, but each component keeps the case of its first creation:
  // "ProgramData" from the first call, "zorvik" from the second.
  EXPECT_EQ(Names(Work()), std::vector<std::string>{"ProgramData"});
  EXPECT_EQ(Names(At("ProgramData")), std::vector<std::string>{"zorvik"});
  EXPECT_TRUE(Stat(At("ProgramData\\Zorvik\\brivel")).value().is_directory);
  EXPECT_EQ(CreateDirectories("Q:\\x").system_code(), UnderWine() ? win_error::kFileNotFound : win_error::kPathNotFound);
}

TEST_F(SameAnswers, StatListAndTimes) {
  ASSERT_FALSE(CreateDirectories(At("Dir\\Sub")));
  Put(At("Dir\\f.bin"), "12345");
  auto info = Stat(At("dir\\F.BIN"));
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_FALSE(info.value().is_directory);
  EXPECT_EQ(info.value().size, 5u);
  EXPECT_TRUE(Stat(At("Dir")).value().is_directory);

  // The quarter of a second is there to catch a backend that keeps only whole seconds.
  const FileTime when = FileTime(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(250);
  ASSERT_FALSE(SetModifiedTime(At("Dir\\f.bin"), when));
  EXPECT_EQ(Stat(At("Dir\\f.bin")).value().modified, when);

  auto list = ListDirectory(At("Dir"));
  ASSERT_TRUE(list.ok());
  auto entries = list.value();
  // Sorted by bytes, "Sub" comes before "f.bin", which the indexes below rely on. The size of 2
  // also shows that "." and ".." are left out.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Sub");
  EXPECT_TRUE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, "f.bin");
  EXPECT_FALSE(entries[1].is_directory);

  ASSERT_FALSE(RemoveDirectory(At("Dir\\Sub")));
  ASSERT_FALSE(RemoveFile(At("Dir\\f.bin")));
  EXPECT_TRUE(Names(At("Dir")).empty());
}

}  // namespace
}  // namespace brivel::platform
