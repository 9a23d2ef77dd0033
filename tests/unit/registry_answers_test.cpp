// Registry answers both builds give alike: typed values, names, key walks,
// access masks and deletion. This file is compiled into the posix unit tests
// (against the emulated machine's hives) and into the Windows tests (against
// the Win32 registry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/win_errors.h"
#include "tests/support/under_wine.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/undef_names.h"
#else
#include "tests/support/hives.h"
#include "tests/support/test_machine.h"
#endif

namespace brivel::platform {
namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

using testing::UnderWine;

#ifdef _WIN32
// A key of its own under HKEY_CURRENT_USER\Software, deleted afterwards.
class ScratchKey : public ::testing::Test {
 protected:
  void TearDown() override {
    auto sw = RegistryKey::Open(RootKey::kCurrentUser, "Software", kKeyAllAccess);
    if (!sw.ok()) return;
    Discard(sw.value().DeleteTree(Name()));
    Discard(sw.value().DeleteSubKey(Name()));
  }
  static RootKey Root() { return RootKey::kCurrentUser; }
  static std::string Top() { return "Software\\" + Name(); }

 private:
  static std::string Name() { return "brivel-answers-" + std::to_string(GetCurrentProcessId()); }
};
#else
// A key of the running system's SOFTWARE hive.
class ScratchKey : public ::testing::Test {
 protected:
  ScratchKey() {
    machine_.AddWindowsTree('c');
    testing::WriteHive(machine_, testing::HivePath('c', "SOFTWARE"), "[T]\n");
    machine_.Activate();
  }
  static RootKey Root() { return RootKey::kLocalMachine; }
  static std::string Top() { return "SOFTWARE\\T"; }

 private:
  testing::TestMachine machine_;
};
#endif

class RegistryAnswers : public ScratchKey {
 protected:
  // The scratch key, or `sub` below it, created with all access.
  static RegistryKey Key(const std::string& sub = "") {
    auto k = RegistryKey::Create(Root(), Path(sub), kKeyAllAccess);
    EXPECT_TRUE(k.ok()) << k.error().message();
    return std::move(k).value();
  }
  static std::string Path(const std::string& sub = "") { return sub.empty() ? Top() : Top() + "\\" + sub; }
};

// Each setter stores Windows' own type and bytes, and its getter reads them
// back.
TEST_F(RegistryAnswers, SettersStoreWindowsTypesAndGettersReadThemBack) {
  RegistryKey key = Key();
  struct Case {
    const char* name;  // of the value the setter writes
    std::function<Error(RegistryKey&)> set;
    ValueType type;
    Bytes stored;
    std::function<void(const RegistryKey&)> read;
  } cases[] = {
      {"sz", [](RegistryKey& k) { return k.SetString("sz", "C:\\\xE4\xBD\xA0"); }, ValueType::kSz,
       {'C', 0, ':', 0, '\\', 0, 0x60, 0x4F, 0, 0},
       [](const RegistryKey& k) { EXPECT_EQ(k.GetString("sz").value(), "C:\\\xE4\xBD\xA0"); }},
      {"expand", [](RegistryKey& k) { return k.SetExpandString("expand", "%A%"); }, ValueType::kExpandSz,
       {'%', 0, 'A', 0, '%', 0, 0, 0},
       [](const RegistryKey& k) { EXPECT_EQ(k.GetString("expand").value(), "%A%"); }},
      {"empty", [](RegistryKey& k) { return k.SetString("empty", ""); }, ValueType::kSz, {0, 0},
       [](const RegistryKey& k) { EXPECT_EQ(k.GetString("empty").value(), ""); }},
      {"multi", [](RegistryKey& k) { return k.SetStrings("multi", {"a", "bc"}); }, ValueType::kMultiSz,
       {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0},
       [](const RegistryKey& k) { EXPECT_EQ(k.GetStrings("multi").value(), (Strings{"a", "bc"})); }},
      {"none", [](RegistryKey& k) { return k.SetStrings("none", {}); }, ValueType::kMultiSz, {0, 0},
       [](const RegistryKey& k) { EXPECT_EQ(k.GetStrings("none").value(), Strings{}); }},
      {"dword", [](RegistryKey& k) { return k.SetDword("dword", 0x01020304); }, ValueType::kDword,
       {4, 3, 2, 1}, [](const RegistryKey& k) { EXPECT_EQ(k.GetInteger("dword").value(), 0x01020304u); }},
      {"qword", [](RegistryKey& k) { return k.SetQword("qword", 0x0102030405060708ULL); }, ValueType::kQword,
       {8, 7, 6, 5, 4, 3, 2, 1},
       [](const RegistryKey& k) { EXPECT_EQ(k.GetInteger("qword").value(), 0x0102030405060708ULL); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.set(key);
    ASSERT_FALSE(err) << err.message();
    c.read(key);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = key.GetValue(c.name);
    ASSERT_TRUE(raw.ok()) << raw.error().message();
    EXPECT_EQ(raw.value().type, c.type);
    EXPECT_EQ(raw.value().data, c.stored);
  }
}

// A list REG_MULTI_SZ cannot hold (an empty string ends the list, a NUL
// splits a string) is refused with 87, and the value stays as it was.
TEST_F(RegistryAnswers, MultiStringsThatWouldReadBackOtherwiseAreRefused) {
  RegistryKey key = Key();
  ASSERT_FALSE(key.SetStrings("m", {"keep"}));
  const Strings refused[] = {{"a", ""}, {""}, {"", "b"}, {std::string("a\0b", 3)}};
  for (const auto& values : refused) {
    SCOPED_TRACE(::testing::PrintToString(values));
    EXPECT_EQ(key.SetStrings("m", values).system_code(), win_error::kInvalidParameter);
    EXPECT_EQ(key.GetStrings("m").value(), Strings{"keep"});
    EXPECT_EQ(key.SetStrings("fresh", values).system_code(), win_error::kInvalidParameter);
    EXPECT_EQ(key.GetValue("fresh").error().system_code(), win_error::kFileNotFound);
  }
}

// A getter reads only its own types, whole: anything else is 13, a missing
// value 2. A string ends at its first NUL, whatever follows it.
TEST_F(RegistryAnswers, GettersRefuseOtherTypesAndLengths) {
  RegistryKey key = Key();
  const struct {
    const char* name;
    ValueType type;
    Bytes data;
  } stored[] = {
      {"dword", ValueType::kDword, {1, 0, 0, 0}},
      {"short dword", ValueType::kDword, {1, 0}},
      {"dword of 8", ValueType::kDword, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"qword of 4", ValueType::kQword, {1, 0, 0, 0}},
      {"binary", ValueType::kBinary, {1, 0, 0, 0}},
      {"sz", ValueType::kSz, {'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0}},
      {"multi", ValueType::kMultiSz, {'a', 0, 0, 0, 0, 0}},
  };
  for (const auto& v : stored) ASSERT_FALSE(key.SetValue(v.name, {v.type, v.data})) << v.name;

  EXPECT_EQ(key.GetString("sz").value(), "ab");
  EXPECT_EQ(key.GetInteger("dword").value(), 1u);
  EXPECT_EQ(key.GetStrings("multi").value(), Strings{"a"});
  const struct {
    const char* name;
    const char* getter;
    uint32_t code;
  } refused[] = {
      {"dword", "string", win_error::kInvalidData},       {"dword", "strings", win_error::kInvalidData},
      {"short dword", "integer", win_error::kInvalidData}, {"dword of 8", "integer", win_error::kInvalidData},
      {"qword of 4", "integer", win_error::kInvalidData},  {"binary", "integer", win_error::kInvalidData},
      {"binary", "string", win_error::kInvalidData},       {"sz", "integer", win_error::kInvalidData},
      {"sz", "strings", win_error::kInvalidData},          {"multi", "string", win_error::kInvalidData},
      {"missing", "string", win_error::kFileNotFound},     {"missing", "integer", win_error::kFileNotFound},
      {"missing", "strings", win_error::kFileNotFound},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.name) + " as " + r.getter);
    const std::string getter = r.getter;
    Error err = getter == "string"    ? key.GetString(r.name).error()
                : getter == "integer" ? key.GetInteger(r.name).error()
                                      : key.GetStrings(r.name).error();
    EXPECT_EQ(err.system_code(), r.code) << err.message();
  }
}

// Value names ignore case and keep the case they were made with; "" is the
// key's default value; deleting one value keeps the others; a missing value
// is 2, also to delete. (Windows lists values in the order they were made,
// wine sorts them: the order is checked against the emulation's hive file.)
TEST_F(RegistryAnswers, ValueNamesIgnoreCaseAndDeletionKeepsTheOthers) {
  RegistryKey k = Key();
  ASSERT_FALSE(k.SetDword("a", 1));
  ASSERT_FALSE(k.SetString("b", "x"));
  ASSERT_FALSE(k.SetDword("c", 3));
  ASSERT_FALSE(k.SetString("", "default"));
  ASSERT_FALSE(k.SetDword("A", 2));
  EXPECT_EQ(k.GetString("B").value(), "x");
  EXPECT_EQ(k.GetString("").value(), "default");
  ASSERT_FALSE(k.DeleteValue("B"));
  Strings names = k.ValueNames().value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"", "a", "c"}));
  EXPECT_EQ(k.GetInteger("a").value(), 2u);
  EXPECT_EQ(k.GetValue("b").error().system_code(), win_error::kFileNotFound);
  EXPECT_EQ(k.DeleteValue("b").system_code(), win_error::kFileNotFound);
}

// Windows keeps any 32-bit type (device properties use 0xFFFF0000 and up).
TEST_F(RegistryAnswers, AnyTypeNumberIsKept) {
  RegistryKey k = Key();
  ASSERT_FALSE(k.SetValue("P", {static_cast<ValueType>(0xFFFF0012u), {1, 2}}));
  ASSERT_FALSE(k.SetDword("Q", 1));
  ASSERT_FALSE(k.SetValue("R", {static_cast<ValueType>(0x80000007u), {9}}));
  ASSERT_FALSE(k.DeleteValue("Q"));
  auto p = k.GetValue("P");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(static_cast<uint32_t>(p.value().type), 0xFFFF0012u);
  EXPECT_EQ(p.value().data, (Bytes{1, 2}));
  EXPECT_EQ(static_cast<uint32_t>(k.GetValue("R").value().type), 0x80000007u);
  EXPECT_EQ(k.GetValue("R").value().data, Bytes{9});
}

TEST_F(RegistryAnswers, SubkeysEnumerateInRegistryOrder) {
  RegistryKey k = Key();
  for (const char* name : {"zeta", "_x", "Alpha", "beta", "alpha2", "B1"})
    ASSERT_TRUE(k.CreateSubKey(name, kKeyAllAccess).ok()) << name;
  // Windows keeps subkeys sorted by their upper-case names, so "_" (0x5F)
  // comes after the letters; wine sorts "_x" first.
  const Strings windows{"Alpha", "alpha2", "B1", "beta", "zeta", "_x"}, wine{"_x", "Alpha", "alpha2", "B1", "beta", "zeta"};
  EXPECT_EQ(k.SubKeyNames().value(), UnderWine() ? wine : windows);
}

TEST_F(RegistryAnswers, KeyNamesIgnoreCaseAndCreateMakesParents) {
  {
    auto key = RegistryKey::Create(Root(), Path("a\\B\\c"), kKeyAllAccess);
    ASSERT_TRUE(key.ok()) << key.error().message();
    ASSERT_FALSE(key.value().SetDword("v", 7));
  }
  auto again = RegistryKey::Open(Root(), Path("A\\b\\C"), kKeyRead);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again.value().GetInteger("V").value(), 7u);
  EXPECT_EQ(Key().SubKeyNames().value(), Strings{"a"});
  for (const char* missing : {"A\\X", "no\\such\\key"})
    EXPECT_EQ(RegistryKey::Open(Root(), Path(missing), kKeyRead).error().system_code(), win_error::kFileNotFound)
        << missing;
}

TEST_F(RegistryAnswers, NamesIgnoreCaseBeyondAscii) {
  {
    auto key = RegistryKey::Create(Root(), Path("Ärger\\Straße"), kKeyAllAccess);
    ASSERT_TRUE(key.ok()) << key.error().message();
    ASSERT_FALSE(key.value().SetDword("Öl", 1));
    ASSERT_FALSE(key.value().SetDword("öL", 2));
    EXPECT_EQ(key.value().ValueNames().value(), Strings{"Öl"});
    EXPECT_EQ(key.value().GetInteger("ÖL").value_or(0), 2u);
  }
  auto again = RegistryKey::Open(Root(), Path("äRGER\\STRAßE"), kKeyAllAccess);
  ASSERT_TRUE(again.ok()) << again.error().message();
  ASSERT_TRUE(RegistryKey::Create(Root(), Path("ärger"), kKeyAllAccess).ok());
  EXPECT_EQ(Key().SubKeyNames().value(), Strings{"Ärger"});
  // Windows maps each character to one upper-case character: ß is not "SS".
  EXPECT_EQ(RegistryKey::Open(Root(), Path("Ärger\\STRASSE"), kKeyRead).error().system_code(),
            win_error::kFileNotFound);
  EXPECT_FALSE(again.value().DeleteValue("öl"));
  EXPECT_TRUE(again.value().ValueNames().value().empty());
}

TEST_F(RegistryAnswers, AccessMaskLimitsTheHandle) {
  ASSERT_FALSE(Key().SetDword("x", 0));
  auto read = RegistryKey::Open(Root(), Path(), kKeyRead);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().SetDword("x", 1).system_code(), win_error::kAccessDenied);
  if (!UnderWine()) {  // wine lets a read handle make subkeys
    EXPECT_EQ(read.value().CreateSubKey("new", kKeyAllAccess).error().system_code(), win_error::kAccessDenied);
  }
  EXPECT_TRUE(read.value().SubKeyNames().ok());
  auto query_only = RegistryKey::Open(Root(), Path(), kKeyQueryValue);
  ASSERT_TRUE(query_only.ok());
  EXPECT_EQ(query_only.value().SubKeyNames().error().system_code(), win_error::kAccessDenied);
  EXPECT_EQ(query_only.value().GetInteger("x").value_or(9), 0u);
  auto generic = RegistryKey::Open(Root(), Path(), kGenericAll | kKeyWow64_64Key);
  ASSERT_TRUE(generic.ok());
  EXPECT_FALSE(generic.value().SetDword("x", 1));
}

// DeleteSubKey takes a key without subkeys only; DeleteTree takes a whole
// tree, and with an empty path empties the key itself, which stays. A handle
// into a deleted tree answers 1018.
TEST_F(RegistryAnswers, DeleteTreeAndDeleteSubKey) {
  RegistryKey k = Key("Del");
  ASSERT_TRUE(k.CreateSubKey("tree\\a\\b", kKeyAllAccess).ok());
  ASSERT_TRUE(k.CreateSubKey("leaf", kKeyAllAccess).ok());
  ASSERT_TRUE(k.CreateSubKey("other", kKeyAllAccess).ok());
  ASSERT_FALSE(k.SetDword("kept", 1));
  ASSERT_FALSE(k.OpenSubKey("tree\\a", kKeyAllAccess).value().SetString("inside", "y"));

  auto inside = k.OpenSubKey("tree\\a", kKeyAllAccess);
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(k.DeleteSubKey("tree").system_code(), win_error::kAccessDenied);
  EXPECT_FALSE(k.DeleteTree("TREE"));
  EXPECT_EQ(inside.value().SetDword("x", 1).system_code(), win_error::kKeyDeleted);
  EXPECT_EQ(k.OpenSubKey("tree", kKeyRead).error().system_code(), win_error::kFileNotFound);
  EXPECT_FALSE(k.DeleteSubKey("leaf"));
  EXPECT_EQ(k.DeleteSubKey("leaf").system_code(), win_error::kFileNotFound);
  EXPECT_EQ(k.DeleteTree("gone").system_code(), win_error::kFileNotFound);
  EXPECT_EQ(k.SubKeyNames().value(), Strings{"other"});
  EXPECT_EQ(k.GetInteger("kept").value_or(0), 1u);

  EXPECT_FALSE(k.DeleteTree(""));
  EXPECT_TRUE(k.SubKeyNames().value().empty());
  EXPECT_TRUE(k.ValueNames().value().empty());
  EXPECT_FALSE(k.SetDword("after", 1));
  EXPECT_TRUE(RegistryKey::Open(Root(), Path("Del"), kKeyRead).ok());
}

// A moved-from key and a closed one answer 6; closing twice is harmless.
TEST_F(RegistryAnswers, KeysMoveAndCloseOnce) {
  RegistryKey key = Key();
  ASSERT_FALSE(key.SetDword("v", 1));
  RegistryKey moved = std::move(key);
  EXPECT_EQ(key.GetInteger("v").error().system_code(), win_error::kInvalidHandle);
  EXPECT_EQ(moved.GetInteger("v").value_or(0), 1u);
  moved.Close();
  moved.Close();
  EXPECT_EQ(moved.GetInteger("v").error().system_code(), win_error::kInvalidHandle);
}

}  // namespace
}  // namespace brivel::platform
