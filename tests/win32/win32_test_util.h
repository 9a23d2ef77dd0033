// Helpers of the Windows tests: a scratch directory, the child program, and
// UTF-8 wrappers around the few Win32 calls the tests make themselves.
#pragma once

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/undef_names.h"

namespace brivel::win32_test {

// A fresh directory under the temporary directory, removed with its contents
// when the fixture ends.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // `name` inside the scratch directory.
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Windows path of the child program built beside the tests.
std::string ChildPath();

// Windows path of the agent executable of this build (under wine: Z:\...).
std::string AgentPath();

// Whether the tests run under wine rather than Windows.
bool RunningOnWine();

// A directory mapped as a drive letter through wine's mount manager for as
// long as the object lives. root() is "P:\\" with the letter taken, empty
// on Windows or when no letter is free.
class MappedDrive {
 public:
  explicit MappedDrive(const std::string& directory);
  ~MappedDrive();
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// An own-process, demand-start service registered in the service manager
// for as long as the object lives: stopped and deleted at the end. handle()
// is null when it could not be registered (the test has failed then).
class RegisteredService {
 public:
  RegisteredService(const std::string& name, const std::string& display_name, const std::string& command);
  ~RegisteredService();
  RegisteredService(const RegisteredService&) = delete;
  RegisteredService& operator=(const RegisteredService&) = delete;
  SC_HANDLE handle() const { return service_; }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// The SIDs ("S-1-5-18") that the access list of `path` lets in, sorted, and
// its owner's SID in `owner`. Fails the test when they cannot be read.
void ReadAccessList(const std::string& path, std::vector<std::string>* sids, std::string* owner);

// Writes `data` to a new file (test setup, not the code under test).
void WriteTestFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);

}  // namespace brivel::win32_test
