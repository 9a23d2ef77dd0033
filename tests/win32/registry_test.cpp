// The registry backend against wine's registry: the 64-bit view and hive
// files. The answers both builds give alike are in
// tests/unit/registry_answers_test.cpp.
#include <gtest/gtest.h>

#include "platform/privilege.h"
#include "platform/registry.h"
#include "platform/win_errors.h"
#include "tests/support/paths.h"
#include "utils/reg.h"
#include "tests/win32/win32_test_util.h"

using brivel::testing::kProg;

namespace brivel::platform {
namespace {

using win32_test::ScratchDir;

// A key of its own under HKEY_CURRENT_USER\Software, deleted afterwards.
class RegistryTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    path_ = "Software\\brivel-test-" + std::to_string(GetCurrentProcessId());
    auto k = RegistryKey::Create(RootKey::kCurrentUser, path_, kKeyAllAccess);
    ASSERT_TRUE(k.ok()) << k.error().message();
  }
  void TearDown() override {
    auto sw = RegistryKey::Open(RootKey::kCurrentUser, "Software", kKeyAllAccess);
    if (sw.ok()) Discard(sw.value().DeleteTree(path_.substr(strlen("Software\\"))));
    if (sw.ok()) Discard(sw.value().DeleteSubKey(path_.substr(strlen("Software\\"))));
    ScratchDir::TearDown();
  }
  RegistryKey Key(const std::string& sub = "") {
    auto k = RegistryKey::Create(RootKey::kCurrentUser, sub.empty() ? path_ : path_ + "\\" + sub, kKeyAllAccess);
    EXPECT_TRUE(k.ok()) << k.error().message();
    return std::move(k).value();
  }
  std::string path_;
};

TEST_F(RegistryTest, SixtyFourBitViewFlagsAreAccepted) {
  for (uint32_t access : {kKeyRead | kKeyWow64_64Key, kGenericAll | kKeyWow64_64Key, kKeyQueryValue}) {
    auto k = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", access);
    ASSERT_TRUE(k.ok()) << std::hex << access << " " << k.error().message();
    EXPECT_TRUE(k.value().GetString("CurrentVersion").ok());
  }
  auto view = RegistryKey::Create(RootKey::kCurrentUser, path_ + "\\view\\child", kKeyAllAccess | kKeyWow64_64Key);
  ASSERT_TRUE(view.ok());
  ASSERT_TRUE(view.value().SetDword("x", 7).ok());
  view.value().Close();
  auto parent = RegistryKey::Open(RootKey::kCurrentUser, path_ + "\\view", kKeyAllAccess | kKeyWow64_64Key);
  ASSERT_TRUE(parent.ok());
  EXPECT_TRUE(parent.value().DeleteSubKey("child").ok());
}

// Privileges the hive calls need on Windows; wine grants them anyway.
void EnableHivePrivileges() {
  auto token = ProcessToken::OpenCurrent();
  ASSERT_TRUE(token.ok()) << token.error().message();
  for (const char* name : {"SeBackupPrivilege", "SeRestorePrivilege"}) {
    auto luid = LookupPrivilegeValue(name);
    ASSERT_TRUE(luid.ok()) << luid.error().message();
    EXPECT_TRUE(token.value().AdjustPrivilege(luid.value(), kSePrivilegeEnabled).ok());
  }
}

void SaveKey(HKEY root, const std::string& path, const std::string& file) {
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &raw), ERROR_SUCCESS) << path;
  LSTATUS st = RegSaveKeyA(raw, file.c_str(), nullptr);
  RegCloseKey(raw);
  ASSERT_EQ(st, ERROR_SUCCESS) << path;
}

// Unmounts "_SYSTEM" on every way out of a test that mounted it.
struct SystemMount {
  ~SystemMount() { Discard(UnloadHive(RootKey::kLocalMachine, utils::kSystemMount)); }
};

TEST_F(RegistryTest, HiveSavedLoadedEditedUnloadedAndLoadedAgain) {
  EnableHivePrivileges();
  // A small SYSTEM hive, saved from a key of the live registry.
  {
    RegistryKey src = Key("hive");
    ASSERT_TRUE(src.CreateSubKey("select", kKeyAllAccess).value().SetDword("Current", 2).ok());
    ASSERT_TRUE(src.CreateSubKey("ControlSet002\\services", kKeyAllAccess).ok());
  }
  std::string file = Path("SYSTEM");
  SaveKey(HKEY_CURRENT_USER, path_ + "\\hive", file);

  SystemMount guard;
  Error loaded = utils::LoadKey(RootKey::kLocalMachine, utils::kSystemMount, file);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  ASSERT_TRUE(utils::CreateServiceByReg("brivel", "brivel service",
                                        kProg + "\\brivel.exe service", 2, 16)
                  .ok());
  // Every key was closed by CreateServiceByReg, so the unmount succeeds,
  // and the changes reach the file (under wine, whose own unload drops
  // them, through the backend's save).
  Error unloaded = utils::RegUnloadSystem();
  ASSERT_TRUE(unloaded.ok()) << unloaded.message();
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, utils::kSystemMount, kKeyRead).error().system_code(),
            win_error::kFileNotFound);
  EXPECT_FALSE(win32_test::FileExists(file + ".unload"));

  loaded = utils::LoadKey(RootKey::kLocalMachine, utils::kSystemMount, file);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  {
    auto set = utils::GetCurrentCtlset();
    ASSERT_TRUE(set.ok()) << set.error().message();
    auto svc = set.value().OpenSubKey("services\\brivel", kKeyRead);
    ASSERT_TRUE(svc.ok()) << svc.error().message();
    const RegistryKey& k = svc.value();
    EXPECT_EQ(k.GetInteger("ErrorControl").value(), 1u);
    EXPECT_EQ(k.GetInteger("start").value(), 2u);
    EXPECT_EQ(k.GetString("DisplayName").value(), "brivel service");
    EXPECT_EQ(k.GetValue("ImagePath").value().type, ValueType::kSz);
    EXPECT_EQ(k.GetString("ImagePath").value(), kProg + "\\brivel.exe service");
    EXPECT_EQ(k.GetInteger("type").value(), 16u);
    EXPECT_EQ(k.GetString("ObjectName").value(), "LocalSystem");
    auto nvme = set.value().OpenSubKey("Services\\stornvme\\Parameters", kKeyRead);
    ASSERT_TRUE(nvme.ok()) << nvme.error().message();
    EXPECT_EQ(nvme.value().GetInteger("IoTimeoutValue").value(), 65535u);
  }
  ASSERT_TRUE(utils::RegUnloadSystem().ok());
  EXPECT_FALSE(utils::RegUnloadSystem().ok());
}

TEST(RegistryLoad, MissingHiveFileFails) {
  // A name of its own: wine leaves the key behind when the file is missing.
  auto err = LoadHive(RootKey::kLocalMachine, "_BRIVEL_MISSING", "C:\\no\\such\\dir\\SYSTEM");
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.system_code(), 0u);
}

}  // namespace
}  // namespace brivel::platform
