// Hives shared by several processes of one machine, as the boot-time run has
// them. Each case re-runs this test binary as the other process
// (BRIVEL_REGISTRY_STEP names its part) while this process holds its own keys
// and mounts, so the order of events is fixed by the test, not by timing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/win_errors.h"
#include "tests/support/agent_run.h"
#include "tests/support/hives.h"
#include "tests/support/test_machine.h"

namespace brivel::platform {
namespace {

using testing::HivePath;
using testing::ReadHiveInteger;
using testing::TestMachine;
namespace fs = std::filesystem;

// Null in the process that drives the test, and the part's name in one started by RunStep.
const char* Step() { return std::getenv("BRIVEL_REGISTRY_STEP"); }

// Runs part `step` of the current test in another process inside `m`.
testing::AgentResult RunStep(TestMachine& m, const std::string& step) {
  // The filter is the running test's own full name, so the other process enters the same test body
  // and takes its Step() branch. Its failed assertions reach the caller only through the exit code
  // and output, which is why callers check both.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  testing::AgentRun run;
  run.args = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
  run.env = {{"BRIVEL_REGISTRY_STEP", step}};
  return testing::RunAgent(testing::SelfBinary(), m, run);
}

void AddSystem(TestMachine& m, const std::string& software_text = "[Microsoft]\n") {
  m.AddWindowsTree('c');
  testing::WriteHive(m, HivePath('c', "SYSTEM"), testing::kBasicSystemHive);
  testing::WriteHive(m, HivePath('c', "SOFTWARE"), software_text);
}

TEST(RegistryAcrossProcesses, EveryProcessSeesAndKeepsTheOthersLiveChanges) {
  if (const char* step = Step()) {
    if (std::string(step) == "set") {
      auto key = RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\Test", kKeyAllAccess);
      ASSERT_TRUE(key.ok()) << key.error().message();
      ASSERT_FALSE(key.value().SetDword("B", 2));
    } else {
      auto key = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE", kKeyAllAccess);
      ASSERT_TRUE(key.ok()) << key.error().message();
      ASSERT_FALSE(key.value().DeleteTree("Test"));
    }
    return;
  }
  TestMachine m;
  AddSystem(m);
  m.Activate();
  const std::string sw = HivePath('c', "SOFTWARE");

  // This key stays open while the other process runs, so reading B through it below shows that a
  // handle opened earlier sees the later change.
  auto key = RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\Test", kKeyAllAccess);
  ASSERT_TRUE(key.ok()) << key.error().message();
  auto other = RunStep(m, "set");
  ASSERT_EQ(other.exit_code, 0) << other.std_out << other.std_err;
  EXPECT_EQ(key.value().GetInteger("B").value_or(0), 2u);
  // A is written after the other process added B. Saving an older view of the hive here would drop
  // B, so both values are then looked up in the hive file itself.
  ASSERT_FALSE(key.value().SetDword("A", 1));
  key.value().Close();
  EXPECT_EQ(ReadHiveInteger(m, sw, "Test", "A"), 1u);
  EXPECT_EQ(ReadHiveInteger(m, sw, "Test", "B"), 2u);

  // A key another process deleted is deleted for this process's handle too.
  auto held = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\Test", kKeyAllAccess);
  ASSERT_TRUE(held.ok());
  auto deleter = RunStep(m, "delete");
  ASSERT_EQ(deleter.exit_code, 0) << deleter.std_out << deleter.std_err;
  // The write must fail rather than bring the deleted key back, and the file must then list only
  // Microsoft.
  EXPECT_EQ(held.value().SetDword("C", 3).system_code(), win_error::kKeyDeleted);
  held.value().Close();
  EXPECT_FALSE(testing::ReadHiveSubKeys(m, sw, "Test"));
  EXPECT_EQ(testing::ReadHiveSubKeys(m, sw, ""), std::vector<std::string>{"Microsoft"});
}

TEST(RegistryAcrossProcesses, AMountedFileIsHeldUntilUnloadOrTheEndOfItsProcess) {
  // Set before the branch because both processes must name the same file.
  const std::string guest = HivePath('d', "SYSTEM");
  if (const char* step = Step()) {
    if (std::string(step) == "mount") {
      // Runs while the first process has the file mounted, so the load has to be refused.
      EXPECT_EQ(LoadHive(RootKey::kLocalMachine, "_SYSTEM", guest).system_code(), win_error::kSharingViolation);
    } else {
      ASSERT_FALSE(LoadHive(RootKey::kLocalMachine, "_SYSTEM", guest));
      auto key = RegistryKey::Create(RootKey::kLocalMachine, "_SYSTEM\\Died", kKeyAllAccess);
      ASSERT_TRUE(key.ok());
      // SIGKILL cannot be caught, so no destructor or exit handler runs and neither the key nor
      // the mount is closed in an orderly way. The expected exit code, 128 plus the signal number,
      // also shows that the assertions above passed and this line was reached.
      std::raise(SIGKILL);
    }
    return;
  }
  TestMachine m;
  AddSystem(m);
  m.AddWindowsTree('d');
  testing::WriteHive(m, guest, testing::kBasicSystemHive);
  m.Activate();

  ASSERT_FALSE(LoadHive(RootKey::kLocalMachine, "_SYSTEM", guest));
  auto other = RunStep(m, "mount");
  EXPECT_EQ(other.exit_code, 0) << other.std_out << other.std_err;
  ASSERT_FALSE(UnloadHive(RootKey::kLocalMachine, "_SYSTEM"));

  // A process that dies holding a mount lets go of the file with it; its
  // unsaved changes are lost.
  EXPECT_EQ(RunStep(m, "mount-and-die").exit_code, 128 + SIGKILL);
  // This load would meet the sharing violation again if the dead process still held the file.
  ASSERT_FALSE(LoadHive(RootKey::kLocalMachine, "_SYSTEM", guest));
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "_SYSTEM\\Died", kKeyRead).error().system_code(),
            win_error::kFileNotFound);
  ASSERT_FALSE(UnloadHive(RootKey::kLocalMachine, "_SYSTEM"));
}

// Some hundred kilobytes of keys.
std::string LargeHiveText() {
  // 300 values of 400 characters, at two bytes each in UTF-16, give about 240 KB of data, well
  // over the 64 KB limit the test sets.
  std::string text;
  const std::string filler(400, 'x');
  for (int i = 0; i < 300; ++i) text += "[Big\\K" + std::to_string(i) + "]\n\"Data\"=\"" + filler + "\"\n";
  return text;
}

TEST(RegistryAcrossProcesses, AFailedHiveWriteIsReportedAndLeavesTheFileWhole) {
  const std::string guest = HivePath('d', "SOFTWARE");
  if (Step() != nullptr) {
    // The file size limit stands in for a full disk.
    struct rlimit normal;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
    struct rlimit small = normal;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again later.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the registry calls can report.
    std::signal(SIGXFSZ, SIG_IGN);
    {
      auto key = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\Big", kKeyAllAccess);
      ASSERT_TRUE(key.ok()) << key.error().message();
      // In the live hive the failing call itself reports the error, and its change must not remain
      // visible: neither the value nor the subkey below may be found afterwards.
      EXPECT_EQ(key.value().SetDword("new", 1).system_code(), win_error::kRegistryIoFailed);
      EXPECT_EQ(key.value().GetInteger("new").error().system_code(), win_error::kFileNotFound);
      EXPECT_EQ(key.value().CreateSubKey("K9999", kKeyAllAccess).error().system_code(),
                win_error::kRegistryIoFailed);
      EXPECT_EQ(key.value().OpenSubKey("K9999", kKeyRead).error().system_code(), win_error::kFileNotFound);
    }
    ASSERT_FALSE(LoadHive(RootKey::kLocalMachine, "_SOFTWARE", guest));
    {
      auto key = RegistryKey::Create(RootKey::kLocalMachine, "_SOFTWARE\\Added", kKeyAllAccess);
      ASSERT_TRUE(key.ok()) << key.error().message();
      // In a mounted hive the change succeeds even under the limit, and the write error appears
      // only at UnloadHive.
      ASSERT_FALSE(key.value().SetDword("v", 7));
    }
    EXPECT_EQ(UnloadHive(RootKey::kLocalMachine, "_SOFTWARE").system_code(), win_error::kRegistryIoFailed);
    // Still mounted with its change, and the name still taken.
    auto kept = RegistryKey::Open(RootKey::kLocalMachine, "_SOFTWARE\\Added", kKeyRead);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value().GetInteger("v").value_or(0), 7u);
    // With this, no key into the mount is open when UnloadHive runs again, just as the block above
    // closed its key before the first try.
    kept.value().Close();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &normal), 0);
    // The same unload now succeeds and saves the change kept in memory, which the first process
    // finds in the file as 7.
    EXPECT_FALSE(UnloadHive(RootKey::kLocalMachine, "_SOFTWARE"));
    return;
  }
  TestMachine m;
  AddSystem(m, LargeHiveText());
  m.AddWindowsTree('d');
  testing::WriteHive(m, guest, LargeHiveText());
  const std::string before = m.ReadFile(HivePath('c', "SOFTWARE"));
  // A hive small enough to fit the limit would let the other process's writes succeed, and its
  // expected errors would not occur.
  ASSERT_GT(before.size(), 128u * 1024);

  auto child = RunStep(m, "full disk");
  EXPECT_EQ(child.exit_code, 0) << child.std_out << child.std_err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files in full.
  EXPECT_TRUE(m.ReadFile(HivePath('c', "SOFTWARE")) == before) << "the live hive changed";
  EXPECT_EQ(ReadHiveInteger(m, guest, "Added", "v"), 7u);
  // Any extra file left beside the hives by a failed write would show up in these listings. Drive
  // d has no SYSTEM because this test writes only SOFTWARE there.
  for (char drive : {'c', 'd'}) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m.Host(std::string(1, drive) + ":\\Windows\\System32\\config")))
      names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (drive == 'c' ? std::vector<std::string>{"SOFTWARE", "SYSTEM"}
                                   : std::vector<std::string>{"SOFTWARE"}));
  }
}

}  // namespace
}  // namespace brivel::platform
