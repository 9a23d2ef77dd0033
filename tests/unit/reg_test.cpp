// The agent's offline-hive operations, checked in the hive files after
// unmounting.
#include "tests/support/paths.h"
#include "utils/reg.h"

#include <gtest/gtest.h>

#include "platform/win_errors.h"
#include "tests/support/hives.h"
#include "tests/support/test_machine.h"

using brivel::testing::kIsoServiceImage;

namespace brivel::utils {
namespace {

using platform::RegistryKey;
using platform::RootKey;
using testing::HivePath;
using testing::ReadHiveInteger;
using testing::ReadHiveString;

// Runs the registry operations on the SYSTEM hive of a simulated drive d and then reads the hive
// file itself, so a change counts once the unmount has brought it to disk. Drive c plays the
// running system and serves the live reads. A test mounts the guest hive with RegLoadSystem, works
// through GetCurrentCtlset or CreateServiceByReg, unmounts, and checks the file. Keys have to be
// closed before the unmount, which otherwise fails with access denied; that is why several of them
// live in an inner block.
class RegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.AddWindowsTree('c');
    machine_.AddWindowsTree('d');
    // One service path is an expandable string, the other a plain one. A backslash is doubled once
    // for C++ and once more for the hive text, so four here make one in the value.
    testing::WriteHive(machine_, HivePath('c', "SYSTEM"),
                       std::string(testing::kBasicSystemHive) +
                           "[ControlSet001\\Services\\brivel]\n"
                           "\"ImagePath\"=expand:\"%ProgramData%\\\\zorvik\\\\brivel\\\\brivel.exe service\"\n"
                           "[ControlSet001\\Services\\plain]\n\"ImagePath\"=\"c:\\\\x.exe\"\n");
    testing::WriteHive(machine_, HivePath('c', "SOFTWARE"),
                       "[Microsoft\\Windows\\CurrentVersion\\Setup\\State]\n"
                       "\"ImageState\"=\"IMAGE_STATE_COMPLETE\"\n");
    // Current says 2 and the Marker sits in ControlSet002 alone, so code that took the first set
    // without reading Select would miss it.
    WriteGuestSystem("[Select]\n\"Current\"=dword:2\n"
                     "[ControlSet001\\Services]\n"
                     "[ControlSet002\\Services]\n\"Marker\"=\"two\"\n");
    machine_.Activate();
  }
  // Unmounts what a test left mounted, also after a failed ASSERT. Where the test has already
  // unmounted, this reports an error, which is dropped.
  void TearDown() override { Discard(RegUnloadSystem()); }

  void WriteGuestSystem(const std::string& text) { testing::WriteHive(machine_, guest_, text); }
  // Reads the file, not the mount, so call it after RegUnloadSystem.
  std::optional<uint64_t> GuestInteger(const std::string& key, const std::string& name) {
    return ReadHiveInteger(machine_, guest_, key, name);
  }
  std::optional<std::string> GuestString(const std::string& key, const std::string& name) {
    return ReadHiveString(machine_, guest_, key, name);
  }

  testing::TestMachine machine_;
  const std::string guest_ = HivePath('d', "SYSTEM");
};

TEST_F(RegTest, GetCurrentCtlsetOpensTheSetNamedBySelectCurrent) {
  // An Error is true when it holds a failure, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(RegLoadSystem('d'));
  {
    auto set = GetCurrentCtlset();
    ASSERT_TRUE(set.ok()) << set.error().message();
    auto services = set.value().OpenSubKey("Services", kFullAccess);
    ASSERT_TRUE(services.ok());
    EXPECT_EQ(services.value().GetString("Marker").value(), "two");
  }
  EXPECT_FALSE(RegUnloadSystem());  // GetCurrentCtlset closed "select"
}

TEST_F(RegTest, GetCurrentCtlsetAcceptsAQword) {
  WriteGuestSystem("[Select]\n\"Current\"=qword:2\n[ControlSet002]\n\"Marker\"=\"q\"\n");
  ASSERT_FALSE(RegLoadSystem('d'));
  // The key stays open to the end of the test body, which is early enough: TearDown runs after the
  // body's locals are gone.
  auto set = GetCurrentCtlset();
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(set.value().GetString("Marker").value(), "q");
}

TEST_F(RegTest, GetCurrentCtlsetFailures) {
  struct Case {
    std::string hive;
    uint32_t code;
  };
  const Case cases[] = {
      {"[ControlSet001]\n", win_error::kFileNotFound},                                 // no select
      {"[Select]\n[ControlSet001]\n", win_error::kFileNotFound},                       // no Current
      {"[Select]\n\"Current\"=dword:3\n[ControlSet001]\n", win_error::kFileNotFound},  // no such set
      {"[Select]\n\"Current\"=\"1\"\n[ControlSet001]\n", win_error::kInvalidData},     // not a number
  };
  for (const auto& c : cases) {
    WriteGuestSystem(c.hive);
    ASSERT_FALSE(RegLoadSystem('d'));
    EXPECT_EQ(GetCurrentCtlset().error().system_code(), c.code) << c.hive;
    EXPECT_FALSE(RegUnloadSystem()) << c.hive;
  }
  EXPECT_EQ(GetCurrentCtlset().error().system_code(), win_error::kFileNotFound);  // nothing mounted
}

TEST_F(RegTest, KernelDriverGetsFiveValuesAndNoStornvme) {
  ASSERT_FALSE(RegLoadSystem('d'));
  // The last two arguments are the start value, 2, and the type, 1; the checks below read them
  // back under those names.
  ASSERT_FALSE(CreateServiceByReg("ZorWinUtilDrv", "ZorWinUtilDrv",
                                  "\\??\\C:\\Windows\\System32\\drivers\\ZorWinUtilDrv.sys", 2, 1));
  ASSERT_FALSE(RegUnloadSystem());

  const std::string key = "ControlSet002\\services\\ZorWinUtilDrv";
  EXPECT_EQ(testing::ReadHiveValueNames(machine_, guest_, key).value(),
            (std::vector<std::string>{"ErrorControl", "start", "DisplayName", "ImagePath", "type"}));
  EXPECT_EQ(GuestInteger(key, "ErrorControl"), 1u);
  EXPECT_EQ(GuestInteger(key, "start"), 2u);
  EXPECT_EQ(GuestString(key, "DisplayName"), "ZorWinUtilDrv");
  EXPECT_EQ(testing::ReadHiveValue(machine_, guest_, key, "ImagePath")->type, 1u);  // REG_SZ, not expandable
  EXPECT_EQ(GuestString(key, "ImagePath"), "\\??\\C:\\Windows\\System32\\drivers\\ZorWinUtilDrv.sys");
  EXPECT_EQ(GuestInteger(key, "type"), 1u);
  EXPECT_FALSE(testing::ReadHiveSubKeys(machine_, guest_, "ControlSet002\\Services\\stornvme"));
  EXPECT_FALSE(testing::ReadHiveSubKeys(machine_, guest_, "ControlSet001\\Services\\ZorWinUtilDrv"));
}

TEST_F(RegTest, OwnProcessServiceGetsSixValuesAndStornvmeTimeout) {
  ASSERT_FALSE(RegLoadSystem('d'));
  // With type 16 instead of the driver's 1, the call also writes ObjectName and the stornvme
  // timeout.
  ASSERT_FALSE(CreateServiceByReg("brivel", "brivel service", kIsoServiceImage, 2,
                                  16));
  ASSERT_FALSE(RegUnloadSystem());

  const std::string key = "ControlSet002\\Services\\brivel";
  EXPECT_EQ(testing::ReadHiveValueNames(machine_, guest_, key).value(),
            (std::vector<std::string>{"ErrorControl", "start", "DisplayName", "ImagePath", "type", "ObjectName"}));
  EXPECT_EQ(GuestInteger(key, "type"), 16u);
  EXPECT_EQ(GuestString(key, "DisplayName"), "brivel service");
  EXPECT_EQ(GuestString(key, "ImagePath"), kIsoServiceImage);
  EXPECT_EQ(GuestString(key, "ObjectName"), "LocalSystem");
  // Neither stornvme nor Parameters is in the fixture's hive, so the call has to create both keys.
  // The value's type 4 is REG_DWORD.
  EXPECT_EQ(testing::ReadHiveValue(machine_, guest_, "ControlSet002\\Services\\stornvme\\Parameters",
                                   "IoTimeoutValue")->type, 4u);
  EXPECT_EQ(GuestInteger("ControlSet002\\Services\\stornvme\\Parameters", "IoTimeoutValue"), 65535u);
}

TEST_F(RegTest, RegisteringTwiceKeepsTheSecondCallsValues) {
  ASSERT_FALSE(RegLoadSystem('d'));
  ASSERT_FALSE(CreateServiceByReg("brivel", "first", "c:\\first.exe service", 3, 16));
  // Nothing is deleted in between: this call has to overwrite the values in place, so start goes
  // from 3 to 2 and the count stays six.
  ASSERT_FALSE(CreateServiceByReg("brivel", "second", "c:\\brivel_old.exe service", 2, 16));
  ASSERT_FALSE(RegUnloadSystem());

  const std::string key = "ControlSet002\\Services\\brivel";
  EXPECT_EQ(testing::ReadHiveSubKeys(machine_, guest_, "ControlSet002\\Services").value(),
            (std::vector<std::string>{"brivel", "stornvme"}));
  EXPECT_EQ(testing::ReadHiveValueNames(machine_, guest_, key)->size(), 6u);
  EXPECT_EQ(GuestString(key, "DisplayName"), "second");
  EXPECT_EQ(GuestString(key, "ImagePath"), "c:\\brivel_old.exe service");
  EXPECT_EQ(GuestInteger(key, "start"), 2u);
}

TEST_F(RegTest, CreateServiceByRegNeedsTheMount) {
  EXPECT_EQ(CreateServiceByReg("brivel", "d", "p", 2, 16).system_code(), win_error::kFileNotFound);
}

TEST_F(RegTest, RegDeleteTreeReturnsTheStatus) {
  // inst1 has a subkey with a value, so deleting it has to go down the tree; inst2 is the sibling
  // that must survive.
  WriteGuestSystem(std::string(testing::kBasicSystemHive) +
                   "[ControlSet001\\Enum\\PCI\\VEN_1\\inst1\\Device Parameters]\n\"x\"=dword:1\n"
                   "[ControlSet001\\Enum\\PCI\\VEN_1\\inst2]\n");
  ASSERT_FALSE(RegLoadSystem('d'));
  {
    auto set = GetCurrentCtlset();
    ASSERT_TRUE(set.ok());
    auto dev = set.value().OpenSubKey("Enum\\PCI\\VEN_1", kFullAccess);
    ASSERT_TRUE(dev.ok());
    // The result is the plain system number, 0 for success, and not an Error. The second call on
    // the same name shows that the first one removed it.
    EXPECT_EQ(RegDeleteTree(dev.value(), "inst1"), 0u);
    EXPECT_EQ(RegDeleteTree(dev.value(), "inst1"), win_error::kFileNotFound);
  }
  ASSERT_FALSE(RegUnloadSystem());
  EXPECT_EQ(testing::ReadHiveSubKeys(machine_, guest_, "ControlSet001\\Enum\\PCI\\VEN_1").value(),
            (std::vector<std::string>{"inst2"}));
}

TEST_F(RegTest, LoadAndUnloadReportSystemNumbers) {
  EXPECT_EQ(RegUnloadSystem().system_code(), win_error::kInvalidParameter);
  EXPECT_EQ(RegLoadSystem('e').system_code(), win_error::kPathNotFound);  // no drive e
  // The running system's own hive is in use, as on Windows.
  EXPECT_EQ(RegLoadSystem('c').system_code(), win_error::kSharingViolation);
  // The drive letter is taken in either case. The second load fails because the mount name is in
  // use, and must leave the first mount alone.
  ASSERT_FALSE(RegLoadSystem('D'));
  EXPECT_EQ(RegLoadSystem('d').system_code(), win_error::kAlreadyExists);
  EXPECT_FALSE(RegUnloadSystem());
  testing::WriteHive(machine_, HivePath('d', "SOFTWARE"), "[Microsoft]\n");
  EXPECT_FALSE(LoadKey(RootKey::kLocalMachine, kSoftwareMount, "d:\\windows\\system32\\config\\software"));
  // The opened key is a temporary, closed at the end of this statement; held any longer, it would
  // block the unload that follows.
  EXPECT_TRUE(RegistryKey::Open(RootKey::kLocalMachine, "_SOFTWARE\\Microsoft", kFullAccess).ok());
  EXPECT_FALSE(UnLoadKey(RootKey::kLocalMachine, kSoftwareMount));
}

TEST_F(RegTest, MountedHiveUnmountsOnEveryWayOut) {
  {
    auto hive = MountedHive::System('d');
    ASSERT_TRUE(hive.ok()) << hive.error().message();
    EXPECT_EQ(RegLoadSystem('d').system_code(), win_error::kAlreadyExists);
    // The mount passes to moved. At the end of the block both guards are destroyed, moved first,
    // and the hive has to be unmounted by then.
    MountedHive moved = std::move(hive.value());
  }
  ASSERT_FALSE(RegLoadSystem('d'));  // the guard unmounted
  ASSERT_FALSE(RegUnloadSystem());

  auto hive = MountedHive::Mount(kSystemMount, guest_);
  ASSERT_TRUE(hive.ok());
  {
    auto key = RegistryKey::Open(RootKey::kLocalMachine, "_SYSTEM\\Select", kFullAccess);
    ASSERT_TRUE(key.ok());
    // An open key blocks the unmount. The guard has to remember that it still holds the mount, or
    // the second Unmount would do nothing and the final load would find the name taken.
    EXPECT_EQ(hive.value().Unmount().system_code(), win_error::kAccessDenied);
  }
  // A failed unmount is tried again; the key is closed now.
  EXPECT_FALSE(hive.value().Unmount());
  EXPECT_FALSE(RegLoadSystem('d'));
}

TEST_F(RegTest, LiveReadsOfTheBootTimeRun) {
  auto path = GetServiceImagePath("brivel");
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(path.value(), "%ProgramData%\\zorvik\\brivel\\brivel.exe service");  // not expanded
  EXPECT_EQ(GetServiceImagePath("PLAIN").value(), "c:\\x.exe");
  EXPECT_EQ(GetServiceImagePath("missing").error().system_code(), win_error::kFileNotFound);
  EXPECT_EQ(GetImageState().value(), "IMAGE_STATE_COMPLETE");

  // The State key stays while its value goes, so the error below is about the value. The next read
  // has to see the rewritten file.
  testing::WriteHive(machine_, HivePath('c', "SOFTWARE"), "[Microsoft\\Windows\\CurrentVersion\\Setup\\State]\n");
  EXPECT_EQ(GetImageState().error().system_code(), win_error::kFileNotFound);
}

}  // namespace
}  // namespace brivel::utils
