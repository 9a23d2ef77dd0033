// The registry of the emulated machine, checked against the hive files
// themselves (read through the fixture tool, not through this code).
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "platform/win_errors.h"
#include "tests/support/hives.h"
#include "tests/support/test_machine.h"

namespace brivel::platform {
namespace {

using testing::HivePath;
using testing::ReadHiveInteger;
using testing::ReadHiveString;
using testing::ReadHiveValue;
using Bytes = std::vector<uint8_t>;

// Each test gets a machine with two Windows trees. Drive c: is the running system, whose SYSTEM
// and SOFTWARE hives are reached directly below kLocalMachine, and d: is a guest whose SYSTEM hive
// must be mounted with LoadHive first. Tests change one side through RegistryKey and check the
// other through the ReadHive helpers, or the other way round.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.AddWindowsTree('c');
    machine_.AddWindowsTree('d');
    // The two control sets hold different "Which" strings and Current is 2, so a lookup through
    // CurrentControlSet shows which set was picked. Code that simply took ControlSet001 would read
    // "one".
    testing::WriteHive(machine_, HivePath('c', "SYSTEM"),
                       "[Select]\n\"Current\"=dword:2\n"
                       "[ControlSet001\\Control]\n\"Which\"=\"one\"\n"
                       "[ControlSet002\\Control]\n\"Which\"=\"two\"\n");
    testing::WriteHive(machine_, HivePath('c', "SOFTWARE"), "[Microsoft]\n");
    // The mount tests read Current back as 1 from this hive. LoadAndUnloadErrors also counts on d:
    // having no SOFTWARE hive.
    testing::WriteHive(machine_, HivePath('d', "SYSTEM"), "[Select]\n\"Current\"=dword:1\n[ControlSet001]\n");
    machine_.Activate();
  }
  // CurrentControlSetFollowsSelectCurrent and LoadAndUnloadErrors end with a hive still mounted
  // and rely on this. The keys are locals of the test body, so they are closed by now and cannot
  // block the unload. Errors are dropped because the names may not be mounted.
  void TearDown() override {
    // A failed test must not leave a mount for the next one.
    Discard(UnloadHive(RootKey::kLocalMachine, "_T"));
    Discard(UnloadHive(RootKey::kLocalMachine, "_T2"));
  }
  // An Error converts to true when it holds a failure, so ASSERT_FALSE(Mount()) means that the
  // mount succeeded. The path names the same file as guest_system_.
  static Error Mount(const std::string& name = "_T") { return LoadHive(RootKey::kLocalMachine, name, "d:\\Windows\\System32\\config\\SYSTEM"); }

  testing::TestMachine machine_;
  const std::string live_system_ = HivePath('c', "SYSTEM");
  const std::string guest_system_ = HivePath('d', "SYSTEM");
};

TEST_F(RegistryTest, EveryValueTypeIsStoredAsWindowsStoresIt) {
  {
    auto key = RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\Vendor\\App", kKeyAllAccess);
    ASSERT_TRUE(key.ok()) << key.error().message();
    RegistryKey& k = key.value();
    ASSERT_FALSE(k.SetString("sz", "C:\\\xE4\xBD\xA0"));
    ASSERT_FALSE(k.SetExpandString("expand", "%SystemRoot%"));
    ASSERT_FALSE(k.SetStrings("multi", {"a", "bc"}));
    ASSERT_FALSE(k.SetDword("dword", 0x01020304));
    ASSERT_FALSE(k.SetQword("qword", 0x0102030405060708ULL));
    ASSERT_FALSE(k.SetValue("bin", {ValueType::kBinary, {0, 255}}));
    ASSERT_FALSE(k.SetString("", "default"));

    // Written as "sz" and asked for as "SZ": value names ignore case.
    EXPECT_EQ(k.GetString("SZ").value(), "C:\\\xE4\xBD\xA0");
    EXPECT_EQ(k.GetString("expand").value(), "%SystemRoot%");
    EXPECT_EQ(k.GetStrings("multi").value(), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(k.GetInteger("dword").value(), 0x01020304u);
    EXPECT_EQ(k.GetInteger("qword").value(), 0x0102030405060708ULL);
    EXPECT_EQ(k.GetValue("bin").value().data, (Bytes{0, 255}));
    EXPECT_EQ(k.GetString("").value(), "default");
    // Names come back in the order in which they were written, and the key's default value is
    // listed under the empty name.
    EXPECT_EQ(k.ValueNames().value(),
              (std::vector<std::string>{"sz", "expand", "multi", "dword", "qword", "bin", ""}));
    // On disk at once, for every process of the machine.
    EXPECT_TRUE(ReadHiveValue(machine_, HivePath('c', "SOFTWARE"), "Vendor\\App", "sz"));
  }
  const std::string sw = HivePath('c', "SOFTWARE");
  auto raw = [&](const char* name) { return ReadHiveValue(machine_, sw, "Vendor\\App", name); };
  EXPECT_EQ(raw("sz")->type, 1u);
  // The UTF-8 bytes E4 BD A0 are the character U+4F60, stored in UTF-16 with the low byte first as
  // 60 4F. The last two zeros are the terminating NUL, which belongs to the stored data.
  EXPECT_EQ(raw("sz")->data, (Bytes{'C', 0, ':', 0, '\\', 0, 0x60, 0x4F, 0, 0}));
  EXPECT_EQ(raw("expand")->type, 2u);
  EXPECT_EQ(raw("multi")->type, 7u);
  // Each string has its own NUL and one more ends the list: "a" takes 2 units, "bc" takes 3 and
  // the end takes 1, so 6 units or 12 bytes.
  EXPECT_EQ(raw("multi")->data, (Bytes{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
  EXPECT_EQ(raw("dword")->type, 4u);
  EXPECT_EQ(raw("dword")->data, (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(raw("qword")->type, 11u);
  EXPECT_EQ(raw("qword")->data, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(raw("bin")->type, 3u);
  EXPECT_EQ(raw("")->data, (Bytes{'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0}));
}

TEST_F(RegistryTest, DeleteValueKeepsTheOthers) {
  {
    auto key = RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\T", kKeyAllAccess);
    ASSERT_TRUE(key.ok());
    ASSERT_FALSE(key.value().SetDword("a", 1));
    ASSERT_FALSE(key.value().SetString("b", "x"));
    ASSERT_FALSE(key.value().SetDword("c", 3));
    ASSERT_FALSE(key.value().DeleteValue("B"));
    EXPECT_EQ(key.value().ValueNames().value(), (std::vector<std::string>{"a", "c"}));
  }
  EXPECT_EQ(testing::ReadHiveValueNames(machine_, HivePath('c', "SOFTWARE"), "T").value(),
            (std::vector<std::string>{"a", "c"}));
}

// Windows keeps any 32-bit type (device properties use 0xFFFF0000 and up);
// such a value reads, writes and survives the deletion of its neighbour.
TEST_F(RegistryTest, AnyTypeNumberIsKept) {
  // The number in hex(...) is the raw type, so the file holds a type that no named ValueType in
  // these tests covers.
  testing::WriteHive(machine_, guest_system_, "[Props]\n\"P\"=hex(ffff0012):01,02\n\"Q\"=dword:1\n");
  ASSERT_FALSE(Mount());
  {
    auto key = RegistryKey::Open(RootKey::kLocalMachine, "_T\\Props", kKeyAllAccess);
    ASSERT_TRUE(key.ok()) << key.error().message();
    auto p = key.value().GetValue("P");
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(static_cast<uint32_t>(p.value().type), 0xFFFF0012u);
    EXPECT_EQ(p.value().data, (Bytes{1, 2}));
    // The low byte of this type is 7, the number of a multi-string. Code that kept only the low
    // bits would store the wrong type, and code that checked the data as UTF-16 would stumble over
    // its single byte.
    ASSERT_FALSE(key.value().SetValue("R", {static_cast<ValueType>(0x80000007u), {9}}));
    ASSERT_FALSE(key.value().DeleteValue("Q"));
  }
  // The key's scope has to end before this, as an open key makes the unload fail, and the file has
  // to be read after it, as a mounted hive is written back only at unload.
  ASSERT_FALSE(UnloadHive(RootKey::kLocalMachine, "_T"));
  EXPECT_EQ(ReadHiveValue(machine_, guest_system_, "Props", "P")->type, 0xFFFF0012u);
  EXPECT_EQ(ReadHiveValue(machine_, guest_system_, "Props", "R")->type, 0x80000007u);
  EXPECT_EQ(ReadHiveValue(machine_, guest_system_, "Props", "R")->data, Bytes{9});
}

TEST_F(RegistryTest, KeyNamesIgnoreCaseAndCreateMakesParents) {
  {
    // A, B and C are all missing here, so this one call makes three keys. The lower-case
    // "software" still finds the live hive.
    auto key = RegistryKey::Create(RootKey::kLocalMachine, "software\\A\\B\\C", kKeyAllAccess);
    ASSERT_TRUE(key.ok()) << key.error().message();
    ASSERT_FALSE(key.value().SetDword("v", 7));
  }
  auto again = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\a\\b\\c", kKeyRead);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().GetInteger("V").value(), 7u);
  EXPECT_EQ(ReadHiveInteger(machine_, HivePath('c', "SOFTWARE"), "A\\B\\C", "v"), 7u);
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\A\\X", kKeyRead).error().system_code(),
            win_error::kFileNotFound);
}

TEST_F(RegistryTest, NamesIgnoreCaseBeyondAscii) {
  {
    auto key = RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\Ärger\\Straße", kKeyAllAccess);
    ASSERT_TRUE(key.ok()) << key.error().message();
    ASSERT_FALSE(key.value().SetDword("Öl", 1));
    // "öL" is the same name as "Öl", so this replaces 1 with 2. The first spelling stays, which is
    // why ValueNames lists only "Öl".
    ASSERT_FALSE(key.value().SetDword("öL", 2));
    EXPECT_EQ(key.value().ValueNames().value(), std::vector<std::string>{"Öl"});
    EXPECT_EQ(key.value().GetInteger("ÖL").value_or(0), 2u);
  }
  auto again = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\äRGER\\STRAßE", kKeyAllAccess);
  ASSERT_TRUE(again.ok()) << again.error().message();
  // Create on a key that exists under another spelling opens it. A second key would show up in the
  // list of subkeys below.
  ASSERT_TRUE(RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\ärger", kKeyAllAccess).ok());
  EXPECT_EQ(testing::ReadHiveSubKeys(machine_, HivePath('c', "SOFTWARE"), "").value(),
            (std::vector<std::string>{"Microsoft", "Ärger"}));
  // Windows maps each character to one upper-case character: ß is not "SS".
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\Ärger\\STRASSE", kKeyRead).error().system_code(),
            win_error::kFileNotFound);
  EXPECT_FALSE(again.value().DeleteValue("öl"));
  EXPECT_TRUE(again.value().ValueNames().value().empty());
  // Mount names follow the same case rule: "_Ä" collides with "_ä" and also unloads it.
  ASSERT_FALSE(LoadHive(RootKey::kLocalMachine, "_ä", guest_system_));
  EXPECT_EQ(Mount("_Ä").system_code(), win_error::kAlreadyExists);
  EXPECT_FALSE(UnloadHive(RootKey::kLocalMachine, "_Ä"));
}

TEST_F(RegistryTest, CurrentControlSetFollowsSelectCurrent) {
  auto key = RegistryKey::Open(RootKey::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control", kKeyRead);
  ASSERT_TRUE(key.ok()) << key.error().message();
  // Select\Current is 2, so the path resolves to ControlSet002\Control.
  EXPECT_EQ(key.value().GetString("Which").value(), "two");
  {
    // Writing goes through the link as well, in any case: the new key must land in ControlSet002,
    // with Services made on the way.
    auto created = RegistryKey::Create(RootKey::kLocalMachine, "SYSTEM\\currentcontrolset\\Services\\S", kKeyAllAccess);
    ASSERT_TRUE(created.ok());
    ASSERT_FALSE(created.value().SetDword("Start", 2));
  }
  key.value().Close();
  EXPECT_EQ(ReadHiveInteger(machine_, live_system_, "ControlSet002\\Services\\S", "Start"), 2u);
  // The link exists only in the running system's SYSTEM hive.
  ASSERT_FALSE(Mount());
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "_T\\CurrentControlSet", kKeyRead).error().system_code(),
            win_error::kFileNotFound);
}

TEST_F(RegistryTest, CurrentControlSetWithoutSelectIsNotFound) {
  // This replaces the live hive after the machine was activated. ControlSet001 exists, but without
  // Select\Current nothing says which set is current, and no default is assumed.
  testing::WriteHive(machine_, live_system_, "[ControlSet001]\n");
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "SYSTEM\\CurrentControlSet", kKeyRead).error().system_code(),
            win_error::kFileNotFound);
}

TEST_F(RegistryTest, LiveChangesReachTheFileAtOnce) {
  ASSERT_FALSE(SetFileAttributes(live_system_, kAttrHidden | kAttrSystem));
  // Taken after the attributes are set, so it is exactly the state that the registry write below
  // must preserve.
  const auto mode = std::filesystem::status(machine_.Host(live_system_)).permissions();
  auto key = RegistryKey::Open(RootKey::kLocalMachine, "SYSTEM", kKeyAllAccess);
  ASSERT_TRUE(key.ok());
  ASSERT_FALSE(key.value().SetDword("isoMode", 1));
  EXPECT_EQ(ReadHiveInteger(machine_, live_system_, "", "isoMode"), 1u);
  // The file keeps its attributes and mode.
  EXPECT_EQ(GetFileAttributes(live_system_).value_or(0), kAttrHidden | kAttrSystem);
  EXPECT_EQ(std::filesystem::status(machine_.Host(live_system_)).permissions(), mode);
  // A file written by someone else is read again, also for keys open before.
  testing::WriteHive(machine_, live_system_, "[\\]\n\"isoMode\"=dword:0\n");
  // The fallback 9 is neither the old 1 nor the new 0, so a failed read cannot pass for either of
  // them.
  EXPECT_EQ(key.value().GetInteger("isoMode").value_or(9), 0u);
  key.value().Close();
  auto reopened = RegistryKey::Open(RootKey::kLocalMachine, "SYSTEM", kKeyRead);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened.value().GetInteger("isoMode").value_or(9), 0u);
}

TEST_F(RegistryTest, MissingLiveHiveIsNotFound) {
  std::filesystem::remove(machine_.Host(live_system_));
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "SYSTEM", kKeyRead).error().system_code(),
            win_error::kFileNotFound);
  // Create makes missing keys inside a hive but never the hive file of the running system, so the
  // error is the same as for Open.
  EXPECT_EQ(RegistryKey::Create(RootKey::kLocalMachine, "SYSTEM\\X", kKeyAllAccess).error().system_code(),
            win_error::kFileNotFound);
}

TEST_F(RegistryTest, NothingElseLivesDirectlyBelowLocalMachine) {
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "HARDWARE", kKeyRead).error().system_code(),
            win_error::kFileNotFound);
  // A name directly below kLocalMachine has to be a hive. Open reports an unknown one as not
  // found, while Create, which would have to add it, is denied.
  EXPECT_EQ(RegistryKey::Create(RootKey::kLocalMachine, "NewHive\\x", kKeyAllAccess).error().system_code(),
            win_error::kAccessDenied);
  EXPECT_EQ(RegistryKey::Open(RootKey::kCurrentUser, "Software", kKeyRead).error().system_code(),
            win_error::kFileNotFound);
}

TEST_F(RegistryTest, DeleteTreeAndDeleteSubKey) {
  {
    auto root = RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\Del", kKeyAllAccess);
    ASSERT_TRUE(root.ok());
    RegistryKey& k = root.value();
    ASSERT_TRUE(k.CreateSubKey("tree\\a\\b", kKeyAllAccess).ok());
    ASSERT_TRUE(k.CreateSubKey("leaf", kKeyAllAccess).ok());
    ASSERT_TRUE(k.CreateSubKey("other", kKeyAllAccess).ok());
    ASSERT_FALSE(k.SetDword("kept", 1));

    auto inside = k.OpenSubKey("tree\\a", kKeyAllAccess);
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(k.DeleteSubKey("tree").system_code(), win_error::kAccessDenied);  // has subkeys
    // DeleteTree removes the named key together with everything below it, where DeleteSubKey just
    // refused because of the subkey "a".
    EXPECT_FALSE(k.DeleteTree("TREE"));
    // A key object that was open on a deleted key must report that. Writing through it must not
    // bring the key back.
    EXPECT_EQ(inside.value().SetDword("x", 1).system_code(), win_error::kKeyDeleted);
    EXPECT_FALSE(k.DeleteSubKey("leaf"));
    EXPECT_EQ(k.DeleteSubKey("leaf").system_code(), win_error::kFileNotFound);
    EXPECT_EQ(k.DeleteTree("gone").system_code(), win_error::kFileNotFound);
    EXPECT_EQ(k.SubKeyNames().value(), (std::vector<std::string>{"other"}));
  }
  const std::string sw = HivePath('c', "SOFTWARE");
  EXPECT_EQ(testing::ReadHiveSubKeys(machine_, sw, "Del").value(), (std::vector<std::string>{"other"}));
  // Deleting subkeys leaves the values of their parent alone.
  EXPECT_EQ(ReadHiveInteger(machine_, sw, "Del", "kept"), 1u);

  // An empty path empties the key itself, which stays.
  {
    auto key = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\Del", kKeyAllAccess);
    ASSERT_TRUE(key.ok());
    EXPECT_FALSE(key.value().DeleteTree(""));
    EXPECT_TRUE(key.value().SubKeyNames().value().empty());
    EXPECT_TRUE(key.value().ValueNames().value().empty());
    EXPECT_FALSE(key.value().SetDword("after", 1));
  }
  EXPECT_EQ(ReadHiveInteger(machine_, sw, "Del", "after"), 1u);
  EXPECT_FALSE(ReadHiveValue(machine_, sw, "Del", "kept"));
}

TEST_F(RegistryTest, MountedHiveChangesReachTheFileAtUnload) {
  ASSERT_FALSE(Mount());
  {
    auto key = RegistryKey::Create(RootKey::kLocalMachine, "_t\\ControlSet001\\Services\\svc", kKeyAllAccess);
    ASSERT_TRUE(key.ok()) << key.error().message();
    ASSERT_FALSE(key.value().SetString("ImagePath", "x.exe"));
  }
  // The value is not in the file yet. Changes to a mounted hive are held back until UnloadHive,
  // unlike those to a live hive, which are on disk when the setter returns.
  EXPECT_FALSE(ReadHiveString(machine_, guest_system_, "ControlSet001\\Services\\svc", "ImagePath"));
  ASSERT_FALSE(UnloadHive(RootKey::kLocalMachine, "_T"));
  EXPECT_EQ(ReadHiveString(machine_, guest_system_, "ControlSet001\\Services\\svc", "ImagePath"), "x.exe");
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "_T", kKeyRead).error().system_code(), win_error::kFileNotFound);
}

TEST_F(RegistryTest, UnloadFailsWhileAKeyIsOpen) {
  ASSERT_FALSE(Mount());
  {
    auto key = RegistryKey::Open(RootKey::kLocalMachine, "_T\\Select", kKeyAllAccess);
    ASSERT_TRUE(key.ok());
    // One open key anywhere in the hive is enough to refuse the unload, and the refusal must leave
    // the mount as it was. The unload after this scope succeeds because the key has closed.
    EXPECT_EQ(UnloadHive(RootKey::kLocalMachine, "_T").system_code(), win_error::kAccessDenied);
    // Still mounted and usable.
    EXPECT_EQ(key.value().GetInteger("Current").value(), 1u);
    EXPECT_EQ(Mount().system_code(), win_error::kAlreadyExists);
  }
  EXPECT_FALSE(UnloadHive(RootKey::kLocalMachine, "_t"));
}

TEST_F(RegistryTest, LoadAndUnloadErrors) {
  // A name that is not mounted is a bad parameter for UnloadHive, not a missing file.
  EXPECT_EQ(UnloadHive(RootKey::kLocalMachine, "_T").system_code(), win_error::kInvalidParameter);
  // The folder exists and only the file is missing, which gives kFileNotFound. A missing drive or
  // folder, as in the next two checks, gives kPathNotFound.
  EXPECT_EQ(LoadHive(RootKey::kLocalMachine, "_T", "d:\\Windows\\System32\\config\\SOFTWARE").system_code(),
            win_error::kFileNotFound);
  EXPECT_EQ(LoadHive(RootKey::kLocalMachine, "_T", "q:\\SYSTEM").system_code(), win_error::kPathNotFound);
  EXPECT_EQ(LoadHive(RootKey::kLocalMachine, "_T", "d:\\no\\such\\SYSTEM").system_code(), win_error::kPathNotFound);
  machine_.WriteFile("d:\\notahive", "just text");
  EXPECT_EQ(LoadHive(RootKey::kLocalMachine, "_T", "d:\\notahive").system_code(), win_error::kBadDb);
  // The running system's own hives occupy their names just as mounts do. The next check shows that
  // a mount name must be a single key name, without a backslash.
  EXPECT_EQ(LoadHive(RootKey::kLocalMachine, "SYSTEM", guest_system_).system_code(), win_error::kAlreadyExists);
  EXPECT_EQ(LoadHive(RootKey::kLocalMachine, "a\\b", guest_system_).system_code(), win_error::kInvalidParameter);
  // This also proves that none of the failed loads above left "_T" occupied.
  ASSERT_FALSE(Mount("_T"));
  EXPECT_EQ(Mount("_T").system_code(), win_error::kAlreadyExists);
  // The same file twice: Windows holds a loaded hive file exclusively.
  EXPECT_EQ(Mount("_T2").system_code(), win_error::kSharingViolation);
  EXPECT_FALSE(UnloadHive(RootKey::kLocalMachine, "_T"));
  // Unloading "_T" gave up the file, so the mount that was refused a moment ago now works.
  EXPECT_FALSE(Mount("_T2"));
}

// Offsets inside a regf file: cells are addressed from the first hive bin.
constexpr size_t kFirstBin = 0x1000;
// Reads four bytes with the lowest first: 04 03 02 01 gives 0x01020304. The loop starts at the
// highest byte and shifts it up, and at() throws if the offset lies outside the file.
uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
  return v;
}
// The file offset of the entry in key cell `key`'s subkey list that points at
// subkey `name` (names stored as ASCII).
size_t SubkeyEntry(const std::string& bytes, uint32_t key, const std::string& name) {
  // Offsets here count from the start of the cell, which begins with its own 4-byte size. They are
  // therefore 4 higher than offsets counted from the key record's "nk" signature.
  uint32_t list = U32(bytes, kFirstBin + key + 0x20);
  // The word at +4 is a 2-byte signature followed by the 2-byte count, so the shift by 16 leaves
  // the count.
  uint32_t count = U32(bytes, kFirstBin + list + 4) >> 16;
  for (uint32_t i = 0; i < count; ++i) {
    // This fits lists with 8-byte entries, a 4-byte cell offset followed by 4 bytes derived from
    // the name. The entry for i = 2 starts at list + 24.
    size_t entry = kFirstBin + list + 8 + 8 * i;
    uint32_t child = U32(bytes, entry);
    // The name length is the low half of this word, so the mask drops the field after it.
    size_t len = U32(bytes, kFirstBin + child + 0x4C) & 0xFFFF;
    if (bytes.substr(kFirstBin + child + 0x50, len) == name) return entry;
  }
  throw std::runtime_error("no subkey " + name);
}

TEST_F(RegistryTest, ASubkeyCycleIsReportedAsCorrupt) {
  const std::string file = "d:\\cyclic";
  testing::WriteHive(machine_, file, "[A\\B\\C]\n\"v\"=dword:1\n[Z]\n");
  // B's only subkey becomes A itself: A\B\A\B... without end.
  std::string bytes = machine_.ReadFile(file);
  // The header holds the root key's cell offset at 0x24. From there each step finds the entry for
  // a name and reads the child's cell offset out of it: root to A, then A to B.
  uint32_t a = U32(bytes, SubkeyEntry(bytes, U32(bytes, 0x24), "A"));
  uint32_t b = U32(bytes, SubkeyEntry(bytes, a, "B"));
  size_t entry = SubkeyEntry(bytes, b, "C");
  // Only the entry's cell offset changes, lowest byte first. The name bytes in the entry still
  // belong to "C", and the file header is untouched.
  for (int i = 0; i < 4; ++i) bytes[entry + static_cast<size_t>(i)] = static_cast<char>(a >> (8 * i));
  machine_.WriteFile(file, bytes);

  ASSERT_FALSE(LoadHive(RootKey::kLocalMachine, "_T", file));
  {
    auto root = RegistryKey::Open(RootKey::kLocalMachine, "_T", kKeyAllAccess);
    ASSERT_TRUE(root.ok());
    // Opening a path follows only the names it is given, so the cycle does no harm here.
    auto inner = RegistryKey::Open(RootKey::kLocalMachine, "_T\\A\\B", kKeyAllAccess);
    ASSERT_TRUE(inner.ok());
    // The three calls meet the cycle from different starts: at A, from the hive root with the
    // intact key Z beside it, and from B, which is itself part of the loop. Without a check the
    // walk would never end.
    EXPECT_EQ(root.value().DeleteTree("A").system_code(), win_error::kRegistryCorrupt);
    EXPECT_EQ(root.value().DeleteTree("").system_code(), win_error::kRegistryCorrupt);
    EXPECT_EQ(inner.value().DeleteTree("").system_code(), win_error::kRegistryCorrupt);
    // Nothing was deleted, and the keys stay usable.
    EXPECT_EQ(root.value().SubKeyNames().value(), (std::vector<std::string>{"A", "Z"}));
    // The name comes from the cell that the entry points at, so B now lists "A" where it had "C".
    EXPECT_EQ(inner.value().SubKeyNames().value(), std::vector<std::string>{"A"});
    EXPECT_FALSE(inner.value().SetDword("after", 1));
  }
  EXPECT_FALSE(UnloadHive(RootKey::kLocalMachine, "_T"));
}

TEST_F(RegistryTest, UnchangedMountLeavesTheFileAlone) {
  auto bytes = machine_.ReadFile(guest_system_);
  ASSERT_FALSE(Mount());
  {
    auto key = RegistryKey::Open(RootKey::kLocalMachine, "_T\\Select", kKeyRead);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key.value().GetInteger("Current").value(), 1u);
  }
  ASSERT_FALSE(UnloadHive(RootKey::kLocalMachine, "_T"));
  // The whole file is compared, so even the sequence numbers and the timestamp in the hive header
  // must not change when nothing was written.
  EXPECT_EQ(machine_.ReadFile(guest_system_), bytes);
}

TEST_F(RegistryTest, KeysMoveAndCloseOnce) {
  ASSERT_FALSE(Mount());
  auto key = RegistryKey::Open(RootKey::kLocalMachine, "_T\\Select", kKeyRead);
  ASSERT_TRUE(key.ok());
  RegistryKey moved = std::move(key.value());
  EXPECT_EQ(key.value().GetInteger("Current").error().system_code(), win_error::kInvalidHandle);
  // The move passed the open key on without closing it, so it still blocks the unload.
  EXPECT_EQ(UnloadHive(RootKey::kLocalMachine, "_T").system_code(), win_error::kAccessDenied);
  moved.Close();
  // A second Close must do nothing, and so must the destructor that runs after it.
  moved.Close();
  EXPECT_FALSE(UnloadHive(RootKey::kLocalMachine, "_T"));
}

}  // namespace
}  // namespace brivel::platform
