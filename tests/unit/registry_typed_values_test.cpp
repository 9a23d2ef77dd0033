// Typed registry values as both builds store, read and refuse them. This
// file is compiled into the posix unit tests (against the emulated machine's
// hives) and into the Windows tests (against the Win32 registry).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/win_errors.h"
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

#ifdef _WIN32
// A key of its own under HKEY_CURRENT_USER\Software, deleted afterwards.
class TypedValues : public ::testing::Test {
 protected:
  // gtest calls this after a failed test too, so the key does not stay behind in the user's
  // registry.
  void TearDown() override {
    auto sw = RegistryKey::Open(RootKey::kCurrentUser, "Software", kKeyAllAccess);
    if (!sw.ok()) return;
    Discard(sw.value().DeleteTree(Name()));
    // Both results are dropped, so it does not matter if the key is already gone at this point.
    Discard(sw.value().DeleteSubKey(Name()));
  }
  // Create makes the key on first use and would open it on a later call. The check is an EXPECT
  // because gtest's ASSERT macros work only in functions that return void.
  RegistryKey Key() {
    auto k = RegistryKey::Create(RootKey::kCurrentUser, "Software\\" + Name(), kKeyAllAccess);
    EXPECT_TRUE(k.ok()) << k.error().message();
    return std::move(k).value();
  }

 private:
  // The process id keeps test processes that run at the same time from sharing a key and deleting
  // each other's values.
  static std::string Name() { return "brivel-typed-" + std::to_string(GetCurrentProcessId()); }
};
#else
// A key of the running system's SOFTWARE hive.
class TypedValues : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test starts with an empty key T in a
  // freshly written hive. Nothing of the user's is touched, so there is no TearDown.
  TypedValues() {
    machine_.AddWindowsTree('c');
    testing::WriteHive(machine_, testing::HivePath('c', "SOFTWARE"), "[T]\n");
    machine_.Activate();
  }
  // Has the same name and result as the Windows fixture's method, so the tests below compile
  // unchanged against either. It can use Open because the constructor wrote T into the hive.
  RegistryKey Key() {
    auto k = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\T", kKeyAllAccess);
    EXPECT_TRUE(k.ok()) << k.error().message();
    return std::move(k).value();
  }

 private:
  testing::TestMachine machine_;
};
#endif

// Each setter stores Windows' own type and bytes, and its getter reads them
// back.
TEST_F(TypedValues, SettersStoreWindowsTypesAndGettersReadThemBack) {
  RegistryKey key = Key();
  struct Case {
    const char* name;  // of the value the setter writes
    std::function<Error(RegistryKey&)> set;
    ValueType type;
    // The exact bytes, terminators included. "a" and "bc" end with the NUL of the last string and
    // the NUL of the list, while an empty list is the list's NUL alone, {0, 0}.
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
  // All values go into one key, each read back right after its write. The raw bytes are compared
  // only in a second pass, so a write that damaged an earlier value would show there.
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
TEST_F(TypedValues, MultiStringsThatWouldReadBackOtherwiseAreRefused) {
  RegistryKey key = Key();
  // A known good value, so that a refused write which still cleared or shortened the list would be
  // noticed.
  ASSERT_FALSE(key.SetStrings("m", {"keep"}));
  // Stored as they are, {"a", ""} would read back as {"a"}, {"", "b"} would lose "b", and "a\0b"
  // would become two strings. The explicit length 3 is needed because a plain literal would stop
  // at the NUL and give the valid "a".
  const Strings refused[] = {{"a", ""}, {""}, {"", "b"}, {std::string("a\0b", 3)}};
  for (const auto& values : refused) {
    SCOPED_TRACE(::testing::PrintToString(values));
    EXPECT_EQ(key.SetStrings("m", values).system_code(), win_error::kInvalidParameter);
    EXPECT_EQ(key.GetStrings("m").value(), Strings{"keep"});
    // The same lists under a name that does not exist yet: the refusal must come before a value is
    // created, so the lookup below finds nothing.
    EXPECT_EQ(key.SetStrings("fresh", values).system_code(), win_error::kInvalidParameter);
    EXPECT_EQ(key.GetValue("fresh").error().system_code(), win_error::kFileNotFound);
  }
}

// A getter reads only its own types, whole: anything else is 13, a missing
// value 2. A string ends at its first NUL, whatever follows it.
TEST_F(TypedValues, GettersRefuseOtherTypesAndLengths) {
  RegistryKey key = Key();
  // Values whose type and length do not always agree. A number needs both: "dword of 8" has a
  // qword's length and "qword of 4" a dword's, yet neither reads as an integer. Nor does "binary",
  // whose bytes equal those of the valid "dword".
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
  // SetValue stores the type and bytes as given, without checking that they fit together, which is
  // what lets the table plant a dword of two bytes.
  for (const auto& v : stored) ASSERT_FALSE(key.SetValue(v.name, {v.type, v.data})) << v.name;

  // The data holds "ab", a NUL, "c" and another NUL. The getter stops at the first NUL, so "c" is
  // dropped without an error.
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
    // The getters return different result types, but their errors have the same type, so one
    // expression can choose between them. A name other than "string" or "integer" ends up at
    // GetStrings, so a misspelt table entry would test that one.
    Error err = getter == "string"    ? key.GetString(r.name).error()
                : getter == "integer" ? key.GetInteger(r.name).error()
                                      : key.GetStrings(r.name).error();
    EXPECT_EQ(err.system_code(), r.code) << err.message();
  }
}

}  // namespace
}  // namespace brivel::platform
