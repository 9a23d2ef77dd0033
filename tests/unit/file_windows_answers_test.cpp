// Answers that both builds give alike, as Windows gives them to the caller.
// This file is compiled into the posix unit tests (against the emulated
// machine) and into the Windows tests (against the Win32 backend).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/win_errors.h"
#ifdef _WIN32
#include "tests/win32/win32_test_util.h"
#else
#include "tests/support/test_machine.h"
#endif

namespace brivel::platform {
namespace {

#ifdef _WIN32
// A scratch directory; the empty drive is a fresh directory mapped as one
// (under wine: on Windows no empty volume is at hand).
class SameAnswers : public win32_test::ScratchDir {
 protected:
  void TearDown() override {
    drive_.reset();
    win32_test::ScratchDir::TearDown();
  }
  std::string Work() const { return dir(); }
  // "P:\" of an empty drive; empty when none could be mapped.
  std::string EmptyRoot() {
    if (!drive_) drive_ = std::make_unique<win32_test::MappedDrive>(Path("empty-drive"));
    return drive_->root();
  }

 private:
  std::unique_ptr<win32_test::MappedDrive> drive_;
};
#else
class SameAnswers : public ::testing::Test {
 protected:
  SameAnswers() {
    machine_.AddDrive('e');
    machine_.Activate();
    EXPECT_FALSE(CreateDirectories(Work()));
  }
  std::string Work() const { return "C:\\work"; }
  std::string EmptyRoot() const { return "E:\\"; }

 private:
  testing::TestMachine machine_;
};
#endif

// The agent lock: one holder, this process included, until it lets go; a
// missing directory is not a held lock.
TEST_F(SameAnswers, AFileLockHasOneHolderAtATime) {
  const std::string path = Work() + "\\agent.lock";
  auto first = FileLock::TryAcquire(path);
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = FileLock::TryAcquire(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().system_code(), win_error::kSharingViolation);
  first.value().Release();
  EXPECT_FALSE(first.value().held());
  auto third = FileLock::TryAcquire(path);
  ASSERT_TRUE(third.ok()) << third.error().message();
  FileLock moved = std::move(third.value());
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(FileLock::TryAcquire(path).ok());
  auto missing = FileLock::TryAcquire(Work() + "\\no-such-dir\\agent.lock");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().system_code(), win_error::kPathNotFound);
}

TEST_F(SameAnswers, EmptyDriveRootListsNothing) {
  if (EmptyRoot().empty()) GTEST_SKIP() << "no drive letter could be mapped";
  auto list = ListDirectory(EmptyRoot());
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_TRUE(list.value().empty());
}

TEST_F(SameAnswers, CreateDirectoriesThroughAFile) {
  const std::string file = Work() + "\\setup.log";
  ASSERT_FALSE(ReplaceFile(file, "x"));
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

}  // namespace
}  // namespace brivel::platform
