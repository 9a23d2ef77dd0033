/*
 * Checks the ini reader through its two entries, ParseIni for text in memory and LoadIni for files
 * of a simulated machine. Values are read back with Section(...).Value(...), and a refusal is
 * judged by its message, its system code or both. The text tables fix the accepted grammar and the
 * refused lines, while the file test adds path lookup, UTF-16 decoding and a missing file.
 */
#include "utils/ini.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win_errors.h"
#include "tests/support/test_machine.h"

namespace brivel::utils {
namespace {

using std::string_literals::operator""s;

// Only the first = splits a line, so k=a=b gives "a=b". A repeated key takes its later value, and
// a section opened twice keeps the keys of both parts. The last four rows expect "" for a name
// that isn't there, the same answer as for k= with nothing after it.
TEST(Ini, ReadsSectionsAndKeys) {
  struct Case {
    std::string text;
    std::string section;
    std::string key;
    std::string value;
  } cases[] = {
      {"[State]\r\nImageState=IMAGE_STATE_COMPLETE\r\n", "State", "ImageState", "IMAGE_STATE_COMPLETE"},
      {"[timezone]\nNew York = Eastern Standard Time \n", "timezone", "New York", "Eastern Standard Time"},
      {"[ timezone ]\n\tParis\t=\tRomance Standard Time", "timezone", "Paris", "Romance Standard Time"},
      {"[s]\nk=\"quoted value\"\n", "s", "k", "quoted value"},
      {"[s]\nk=a=b\n", "s", "k", "a=b"},
      {"[s]\nk=\n", "s", "k", ""},
      {"[s]\nk=1\nk=2\n", "s", "k", "2"},
      {"[s]\na=1\n[t]\nb=2\n[s]\nc=3\n", "s", "a", "1"},
      {"[s]\na=1\n[t]\nb=2\n[s]\nc=3\n", "s", "c", "3"},
      {"top=1\n[s]\n", "", "top", "1"},
      {"; comment\n# comment\n\n[s]\n;k=1\nk=2\n", "s", "k", "2"},
      {"\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
      {"[s]\nk=a\rb\n", "s", "k", "a\rb"},
      {"[s]\nk=a\0b\n"s, "s", "k", "a\0b"s},
      // names are compared exactly
      {"[State]\nImageState=x\n", "state", "ImageState", ""},
      {"[State]\nImageState=x\n", "State", "imagestate", ""},
      {"[State]\nImageState=x\n", "Other", "ImageState", ""},
      {"", "State", "ImageState", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ini = ParseIni(c.text);
    ASSERT_TRUE(ini.ok()) << ini.error().message();
    EXPECT_EQ(ini.value().Section(c.section).Value(c.key), c.value);
  }
}

TEST(Ini, RefusesLinesThatAreNeitherHeaderNorKey) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[s]\nno delimiter\n", "ini line 2: no = in key line"},
      {"[s\nk=v\n", "ini line 1: section header without ]"},
      {"[s]\r\n\r\n = v\r\n", "ini line 3: empty key name"},
  };
  for (const auto& c : cases) {
    auto ini = ParseIni(c.text);
    ASSERT_FALSE(ini.ok()) << c.text;
    EXPECT_EQ(ini.error().message(), c.message);
    EXPECT_EQ(ini.error().system_code(), win_error::kInvalidData);
  }
}

TEST(Ini, LoadsFilesOfTheMachine) {
  testing::TestMachine m;
  m.Activate();
  m.WriteFile("C:\\data\\plain.ini", "[timezone]\r\nBeijing=China Standard Time\r\n");
  // UTF-16LE with its byte-order mark, as Windows writes some of its files.
  std::string utf16 = "\xFF\xFE";
  // Adding a zero high byte makes UTF-16LE of ASCII characters only: '[' becomes 5B 00.
  for (char c : std::string("[State]\r\nImageState=IMAGE_STATE_COMPLETE\r\n")) utf16 += std::string{c, '\0'};
  m.WriteFile("C:\\data\\wide.ini", utf16);

  // Spelt in another case than the file was written with, so the lookup must ignore case.
  auto plain = LoadIni("c:\\DATA\\plain.ini");
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain.value().Section("timezone").Value("Beijing"), "China Standard Time");
  auto wide = LoadIni("C:\\data\\wide.ini");
  ASSERT_TRUE(wide.ok()) << wide.error().message();
  EXPECT_EQ(wide.value().Section("State").Value("ImageState"), "IMAGE_STATE_COMPLETE");

  auto missing = LoadIni("C:\\data\\missing.ini");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().system_code(), win_error::kFileNotFound);
}

}  // namespace
}  // namespace brivel::utils
