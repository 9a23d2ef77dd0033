/*
 * Checks the library loader's search order, error codes and handle ownership on a Linux host that
 * plays a Windows machine. A real shared object is copied in under a DLL name, so loading and
 * symbol lookup run for real, while a text file under the same name stands for a corrupt library.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dynamic_library.h"
#include "platform/win_errors.h"
#include "tests/support/test_machine.h"

namespace brivel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestMachine;

// A real ELF shared object to place in the machine: the C++ runtime's
// support library this test process has loaded.
std::string LoadedLibrary() {
  // The path is the last column of a maps line, so everything from the first slash on is taken. An
  // empty result makes SetUp fail.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libgcc_s.so") != std::string::npos) return line.substr(at);
  }
  return "";
}

class DynamicLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = LoadedLibrary();
    ASSERT_FALSE(library_.empty());
    machine_.AddWindowsTree('c');
    machine_.settings()["agentPath"] = "C:\\Program Files\\brivel\\brivel.exe";
    fs::create_directories(machine_.Host("C:\\Program Files\\brivel"));
    machine_.Activate();
  }
  void PlaceLibrary(const std::string& windows_path) const {
    // Overwriting is needed because one test puts the real library over the text file it wrote
    // before.
    fs::copy_file(library_, machine_.Host(windows_path), fs::copy_options::overwrite_existing);
  }

  TestMachine machine_;
  std::string library_;
};

// The System32 copy cannot be loaded, so success proves that the program folder was searched
// first. The upper-case request must also find the lower-case file.
TEST_F(DynamicLibraryTest, ProgramDirectoryComesBeforeSystemDirectory) {
  PlaceLibrary("C:\\Program Files\\brivel\\libfwcfg.dll");
  machine_.WriteFile("C:\\Windows\\System32\\libfwcfg.dll", "not a library");
  auto lib = DynamicLibrary::Load("LIBFWCFG.DLL");
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  auto sym = lib.value().Symbol("_Unwind_Resume");
  ASSERT_TRUE(sym.ok()) << sym.error().message();
  EXPECT_NE(sym.value(), nullptr);
  EXPECT_EQ(lib.value().Symbol("FwCfg_Open").error().system_code(), win_error::kProcNotFound);
}

// The same name goes through three states: absent, present but unreadable as a library, then
// valid.
TEST_F(DynamicLibraryTest, SystemDirectoryAndFailures) {
  EXPECT_EQ(DynamicLibrary::Load("libfwcfg.dll").error().system_code(), win_error::kModNotFound);

  machine_.WriteFile("C:\\Windows\\System32\\libfwcfg.dll", "not a library");
  EXPECT_EQ(DynamicLibrary::Load("libfwcfg.dll").error().system_code(), win_error::kBadExeFormat);

  PlaceLibrary("C:\\Windows\\System32\\libfwcfg.dll");
  auto lib = DynamicLibrary::Load("libfwcfg.dll");
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  // The move hands over the handle: the new object still finds symbols, and the emptied one must
  // report an invalid handle instead of using the library.
  DynamicLibrary moved = std::move(lib.value());
  EXPECT_TRUE(moved.Symbol("_Unwind_Resume").ok());
  EXPECT_EQ(lib.value().Symbol("_Unwind_Resume").error().system_code(), win_error::kInvalidHandle);
}

}  // namespace
}  // namespace brivel::platform
