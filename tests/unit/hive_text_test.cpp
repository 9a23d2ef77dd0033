// Hive text and hive files of the fixture tool: every value form, the
// round trip through a real hive file, and the errors a fixture author sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/common/regf_empty.h"
#include "tests/support/test_machine.h"
#include "tools/hivegen/hive_file.h"
#include "tools/hivegen/hive_text.h"

namespace brivel::hivegen {
namespace {

using Bytes = std::vector<uint8_t>;

// One row of the value-form table: a single line of hive text, with the registry type and the raw
// bytes it must become. GoogleTest appends name to the test name, so it must be unique within the
// table and hold only letters, digits and underscores.
struct FormCase {
  const char* name;
  std::string line;
  uint32_t type;
  Bytes data;
};

class ValueFormTest : public ::testing::TestWithParam<FormCase> {};

// The line goes under a key of its own, so a good parse gives one key with one value. A form that
// needs two physical lines, such as Continued, still counts as one value.
TEST_P(ValueFormTest, ParsesToWindowsEncoding) {
  auto tree = ParseHiveText("[K]\n" + GetParam().line + "\n");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  // Both sizes are asserted rather than expected, because the lines below index element 0.
  ASSERT_EQ(tree.value().size(), 1u);
  ASSERT_EQ(tree.value()[0].values.size(), 1u);
  const HiveValue& v = tree.value()[0].values[0];
  EXPECT_EQ(v.type, GetParam().type);
  EXPECT_EQ(v.data, GetParam().data);
}

// Strings become UTF-16LE with a closing null: "ab" is 61 00 62 00 00 00. A multi string closes
// each part with a null and the list with one more, so an empty list is just 00 00. Numbers are
// little-endian: qword 0000000100000002 starts with 02 and has its 01 in the fifth byte. The hex
// forms copy their bytes as they stand and add no terminator.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValueFormTest,
    ::testing::Values(
        FormCase{"String", R"("n"="ab")", kRegSz, {'a', 0, 'b', 0, 0, 0}},
        FormCase{"EscapedString", R"("n"="a\\\"")", kRegSz, {'a', 0, '\\', 0, '"', 0, 0, 0}},
        FormCase{"NonAsciiString", "\"n\"=\"\xC3\xA9\"", kRegSz, {0xE9, 0, 0, 0}},
        FormCase{"EmptyString", R"("n"="")", kRegSz, {0, 0}},
        FormCase{"Expand", R"("n"=expand:"%a%")", kRegExpandSz, {'%', 0, 'a', 0, '%', 0, 0, 0}},
        FormCase{"Multi", R"("n"=multi:"a","b")", kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        FormCase{"EmptyMulti", R"("n"=multi:)", kRegMultiSz, {0, 0}},
        FormCase{"Dword", R"("n"=dword:0000ffff)", kRegDword, {0xFF, 0xFF, 0, 0}},
        FormCase{"ShortDword", R"("n"=dword:A)", kRegDword, {10, 0, 0, 0}},
        FormCase{"Qword", R"("n"=qword:0000000100000002)", kRegQword, {2, 0, 0, 0, 1, 0, 0, 0}},
        FormCase{"Binary", R"("n"=hex:01,ff, 7f)", kRegBinary, {1, 0xFF, 0x7F}},
        FormCase{"EmptyBinary", R"("n"=hex:)", kRegBinary, {}},
        FormCase{"RegeditQword", R"("n"=hex(b):01,00,00,00,00,00,00,00)", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}},
        FormCase{"AnyType", R"("n"=hex(0):)", 0, {}},
        FormCase{"Continued", "\"n\"=hex:01,\\\n    02", kRegBinary, {1, 2}},
        FormCase{"Default", R"(@="d")", kRegSz, {'d', 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second header names the same key as the first, since case and the outer backslashes do not
// count. "X" then replaces "x" in its old place, so two values remain rather than three.
TEST(HiveText, RepeatedKeysMergeAndLaterValuesWin) {
  auto tree = ParseHiveText(
      "Windows Registry Editor Version 5.00\n"
      "; a comment\n"
      "[A\\B]\n\"x\"=dword:1\n"
      "[\\a\\b\\]\n\"X\"=dword:2\n\"y\"=\"\"\n");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  ASSERT_EQ(tree.value().size(), 1u);
  // The path keeps the spelling of the first header.
  EXPECT_EQ(tree.value()[0].path, "A\\B");
  ASSERT_EQ(tree.value()[0].values.size(), 2u);
  EXPECT_EQ(tree.value()[0].values[0].data, (Bytes{2, 0, 0, 0}));
}

TEST(HiveText, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"\"x\"=dword:1\n", "line 1: value before the first [key] line"},
      {"[K]\n\"x\" dword:1\n", "line 2: expected '='"},
      {"[K]\n\n\"x\"=dword:123456789\n", "line 3: more than 8 hexadecimal digits"},
      {"[K]\n\"x\"=word:1\n", "line 2: unknown value form"},
      {"[K]\n\"x\"=\"a\\n\"\n", "line 2: unknown escape \\n"},
      {"[K]\n\"x\"=\"open\n", "line 2: unterminated string"},
      {"[K]\n\"x\"=multi:\"a\",\"\"\n", "line 2: multi: strings must not be empty"},
      {"[K]\n\"x\"=dword:1 junk\n", "line 2: unexpected text after the value"},
      {"[K\n", "line 1: a key line must end with ']'"},
      {"[a\\\\b]\n", "line 1: empty key name in path"},
      {"K=1\n", "line 1: expected a [key] line"},
  };
  for (const auto& c : cases) {
    auto tree = ParseHiveText(c.text);
    ASSERT_FALSE(tree.ok()) << c.text;
    // A match at position 0 means that the message starts with the expected text; what follows it
    // is left open.
    EXPECT_EQ(tree.error().message().rfind(c.message, 0), 0u) << tree.error().message();
  }
}

class HiveFileTest : public ::testing::Test {
 protected:
  // Joins with a forward slash because the hive functions here take a path of the host, below the
  // root directory of the test machine.
  std::string Path(const std::string& name) const { return machine_.root() + "/" + name; }
  testing::TestMachine machine_;
};

// Written through hivex, read back through hivex, printed: the canonical
// text comes back unchanged, with subkeys in registry order.
TEST_F(HiveFileTest, TextRoundTripsThroughAHiveFile) {
  // Three printing rules show here. Subkeys sort as if in upper case, which puts _under (0x5F)
  // after Zulu (0x5A); by lower case it would come first. Binary data breaks after 16 bytes, so
  // byte 10 moves to a continuation line. "odd" has the string type but no terminating null, so it
  // stays in hex form, as a quoted string would come back with two more bytes.
  const std::string canonical =
      "[\\]\n"
      "@=\"root default\"\n"
      "\n"
      "[Alpha]\n"
      "\n"
      "[Alpha\\child]\n"
      "\"s\"=\"x \\\"q\\\" \\\\ \xE4\xBD\xA0\"\n"
      "\"e\"=expand:\"%SystemRoot%\\\\x\"\n"
      "\"m\"=multi:\"one\",\"two\"\n"
      "\"empty\"=multi:\n"
      "\"d\"=dword:0000ffff\n"
      "\"q\"=qword:0000000100000000\n"
      "\"b\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,\\\n"
      "  10\n"
      "\"none\"=hex(0):\n"
      "\"odd\"=hex(1):61,00\n"
      "\n"
      "[beta]\n"
      "\"@\"=\"a value named @\"\n"
      "\n"
      "[Zulu]\n"
      "\n"
      "[_under]\n";
  // Written in another order and spelling than the canonical text.
  const std::string source =
      "[_under]\n[Zulu]\n[beta]\n\"@\"=\"a value named @\"\n"
      "[Alpha\\child]\n"
      "\"s\"=\"x \\\"q\\\" \\\\ \xE4\xBD\xA0\"\n"
      "\"e\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,5c,00,78,00,00,00\n"
      "\"m\"=multi:\"one\", \"two\"\n\"empty\"=multi:\n\"d\"=dword:FFFF\n\"q\"=hex(b):00,00,00,00,01,00,00,00\n"
      "\"b\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10\n"
      "\"none\"=hex(0):\n\"odd\"=hex(1):61,00\n"
      "[\\]\n@=\"root default\"\n";
  // The write returns an error object that tests true on failure, so ASSERT_FALSE means it
  // succeeded. The source spells "e" as hex(2) and "q" as hex(b); the dump must still print
  // expand: and qword:, which shows that the form follows from the stored type and data, not from
  // the source.
  ASSERT_FALSE(WriteHiveFromText(Path("h"), source));
  auto dump = DumpHiveFile(Path("h"));
  ASSERT_TRUE(dump.ok()) << dump.error().message();
  EXPECT_EQ(dump.value(), canonical);

  // Feeding the canonical text back shows that the printer's output is valid input and that a
  // second pass changes nothing.
  ASSERT_FALSE(WriteHiveFromText(Path("h2"), canonical));
  EXPECT_EQ(DumpHiveFile(Path("h2")).value(), canonical);
}

// Keys and values are looked up here in a case other than the stored one. The two nested headers
// also create their parent "a", which has no header of its own.
TEST_F(HiveFileTest, ReadsSingleValuesAndSubkeysWithoutCase) {
  ASSERT_FALSE(WriteHiveFromText(Path("h"), "[Select]\n\"Current\"=dword:2\n[a\\B]\n[a\\c]\n"));
  auto v = ReadHiveValue(Path("h"), "SELECT", "current");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value().data, (Bytes{2, 0, 0, 0}));
  // The parent is found without regard to case, but the names come back as they were written.
  EXPECT_EQ(ReadSubKeyNames(Path("h"), "A").value(), (std::vector<std::string>{"B", "c"}));
  // Windows error 2, file not found, stands alike for a missing value, a missing key and a missing
  // hive file.
  EXPECT_EQ(ReadHiveValue(Path("h"), "Select", "Other").error().system_code(), 2u);
  EXPECT_EQ(ReadHiveValue(Path("h"), "Nope", "Current").error().system_code(), 2u);
  EXPECT_EQ(ReadHiveValue(Path("missing"), "Select", "Current").error().system_code(), 2u);
}

TEST_F(HiveFileTest, LargeValuesSurvive) {
  // The parentheses in Bytes(40000, 0x5A) ask for 40,000 copies of one byte; braces would mean a
  // list of two elements. The value starts as a tree, so the text parser has no part in this test.
  HiveTree tree{{"K", {{"big", kRegBinary, Bytes(40000, 0x5A)}}}};
  ASSERT_FALSE(WriteHiveFile(Path("h"), tree));
  EXPECT_EQ(ReadHiveValue(Path("h"), "K", "big").value().data, Bytes(40000, 0x5A));
}

TEST_F(HiveFileTest, EmptyHiveImageIsAValidHive) {
  auto image = platform::EmptyHiveImage("CMI-CreateHive{2A7FB991-7BBE-4F9D-B91E-7CB51D4737F5}", 0x01D0000000000000);
  ASSERT_TRUE(image.ok());
  // Two blocks of 4096 bytes: the header of a regf file and one hive bin.
  ASSERT_EQ(image.value().size(), 0x2000u);
  // The stream is a temporary that dies at the end of the statement, which flushes and closes the
  // file before the reader opens it.
  std::ofstream(Path("empty"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.value().data()), static_cast<std::streamsize>(image.value().size()));
  auto tree = ReadHiveFile(Path("empty"));
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  // The root counts as a key even when it holds nothing, so the tree has one entry and not zero.
  ASSERT_EQ(tree.value().size(), 1u);
  EXPECT_TRUE(tree.value()[0].values.empty());

  // A broken checksum is refused, so the checksum above is really checked.
  image.value()[0x1FC] ^= 1;
  // The header checksum of a regf file sits at offset 0x1FC, right behind the 508 bytes it covers.
  // One flipped bit there leaves the rest of the image as it was, so the refusal can only come
  // from the checksum.
  std::ofstream(Path("bad"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.value().data()), static_cast<std::streamsize>(image.value().size()));
  EXPECT_FALSE(ReadHiveFile(Path("bad")).ok());
}

TEST(EmptyHiveImage, RefusesBadRootNames) {
  // An empty name, one character more than the 255 Windows allows in a key name, a path separator,
  // and a letter outside ASCII. Each gives error 87, invalid parameter.
  for (std::string name : {std::string(), std::string(256, 'a'), std::string("a\\b"), std::string("\xC3\xA9")})
    EXPECT_EQ(platform::EmptyHiveImage(name).error().system_code(), 87u) << name;
}

}  // namespace
}  // namespace brivel::hivegen
