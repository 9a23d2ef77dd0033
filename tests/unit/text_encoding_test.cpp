/*
 * Pins down the conversions from GBK and between UTF-8 and UTF-16, for good input and bad. Bad
 * input is not an error here: it becomes U+FFFD and the text after it is kept. The GBK cases also
 * place two-byte characters across the 4096-byte chunk edge, where a converter working in pieces
 * has to carry the lead byte over.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace brivel::platform {
namespace {

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
struct GbkCase {
  const char* name;
  std::string gbk;
  std::string utf8;
};

class GbkToUtf8Test : public ::testing::TestWithParam<GbkCase> {};

TEST_P(GbkToUtf8Test, Decodes) {
  auto out = GbkToUtf8(GetParam().gbk);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out.value(), GetParam().utf8);
}

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// Some literals are split, as in "\xFF" "b", because a hex escape takes in every hex digit that
// follows and would swallow the b. In the chunk case 4095 letters put the lead byte at index 4095,
// the last of the first chunk, and its trail at 4096.
INSTANTIATE_TEST_SUITE_P(
    Table, GbkToUtf8Test,
    ::testing::Values(
        GbkCase{"Empty", "", ""},
        GbkCase{"AsciiUnchanged", "exit status 1\r\n", "exit status 1\r\n"},
        GbkCase{"ChinesePair", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // ni hao
        GbkCase{"MixedWithAscii", "a\xC4\xE3z", "a\xE4\xBD\xA0z"},
        GbkCase{"EuroOfCodePage936", "\x80", "\xE2\x82\xAC"},
        GbkCase{"InvalidByte", "a\xFF" "b", "a" + kBad + "b"},
        // A lead byte with a trail that is in range but maps to nothing: one
        // replacement for the pair.
        GbkCase{"UnmappedPair", "\xA1\x40x", kBad + "x"},
        // A lead byte before ASCII: only the lead is replaced.
        GbkCase{"LeadBeforeAscii", "\x81" "0", kBad + "0"},
        GbkCase{"TruncatedAtEnd", "ok\xC4", "ok" + kBad},
        GbkCase{"PairSplitAtChunkBoundary", std::string(4095, 'a') + "\xC4\xE3" + "b",
                std::string(4095, 'a') + "\xE4\xBD\xA0" + "b"},
        GbkCase{"TwoLeadsAtEnd", "\xC4\xE3\xC4", "\xE4\xBD\xA0" + kBad}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GbkToUtf8, RepeatedLeadBytesAcrossChunksDecodeAsPairs) {
  // 1000 pairs starting at an odd offset: the pair at the 4096-byte chunk
  // edge is split between chunks.
  std::string gbk = std::string(3001, 'x');
  // Pair 547 starts at 3001 + 2 * 547 = 4095 and so straddles the edge. 0xE3 could itself be a
  // lead byte, so a lost lead would shift the pairing of everything after it.
  for (int i = 0; i < 1000; ++i) gbk += "\xC4\xE3";
  auto out = GbkToUtf8(gbk);
  ASSERT_TRUE(out.ok());
  std::string want = std::string(3001, 'x');
  for (int i = 0; i < 1000; ++i) want += "\xE4\xBD\xA0";
  EXPECT_EQ(out.value(), want);
}

struct Utf16Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf16Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Test, ConvertsBothWays) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
  EXPECT_EQ(Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// EmbeddedNul passes its length of 3, since a string built from the bare literal would end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(Table, Utf16Test,
                         ::testing::Values(Utf16Case{"Empty", "", u""},
                                           Utf16Case{"Ascii", "C:\\Windows", u"C:\\Windows"},
                                           Utf16Case{"TwoAndThreeBytes", "\xC3\xA9\xE4\xBD\xA0", u"\u00E9\u4F60"},
                                           Utf16Case{"SurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                                           Utf16Case{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each byte of these broken UTF-8 sequences gets its own replacement: two bytes give two, the
// three-byte surrogate gives three. Such input does not survive a round trip, so it is kept out of
// the table above.
TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE4\xBD"), u"\uFFFD\uFFFD");      // truncated sequence
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");      // overlong slash
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  // A high surrogate without its partner is replaced alone, and the x after it is not consumed.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brivel::platform
