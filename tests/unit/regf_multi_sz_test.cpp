/*
 * Checks the stored form of string lists in both directions: UTF-16LE strings, each ended by a
 * NUL, with one more NUL ending the list. The table cases must match byte for byte and decode
 * back, while the later tests cover lenient decoding and refused input.
 */
#include "platform/common/regf_values.h"

#include <gtest/gtest.h>

namespace brivel::platform {
namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

struct Case {
  const char* name;
  Strings strings;
  Bytes data;
};

class MultiSzTest : public ::testing::TestWithParam<Case> {};

TEST_P(MultiSzTest, EncodesAndDecodes) {
  auto data = EncodeMultiSz(GetParam().strings);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value(), GetParam().data);
  EXPECT_EQ(DecodeMultiSz(GetParam().data), GetParam().strings);
}

// The last case shows both UTF-16 lengths: U+4F60 fits one unit, stored as 60 4F, while U+1F600
// needs the surrogate pair D83D DE00, stored as 3D D8 00 DE.
INSTANTIATE_TEST_SUITE_P(
    Table, MultiSzTest,
    ::testing::Values(Case{"Empty", {}, {0, 0}},
                      Case{"One", {"a"}, {'a', 0, 0, 0, 0, 0}},
                      Case{"Two", {"ab", "c"}, {'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0, 0, 0}},
                      Case{"NonAscii", {"\xE4\xBD\xA0", "\xF0\x9F\x98\x80"},
                           {0x60, 0x4F, 0, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeMultiSz, ToleratesWhatOthersStore) {
  const struct {
    const char* name;
    Bytes data;
    Strings strings;
  } cases[] = {
      {"no data", {}, {}},
      {"missing list end", {'a', 0, 0, 0}, {"a"}},
      {"missing every NUL", {'a', 0, 'b', 0}, {"ab"}},
      {"stops at the first empty string", {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 0}, {"a"}},
      {"odd last byte", {'a', 0, 0, 0, 0, 0, 7}, {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeMultiSz(c.data), c.strings) << c.name;
}

TEST(EncodeMultiSz, RefusesStringsThatCannotBeReadBack) {
  EXPECT_EQ(EncodeMultiSz({"a", ""}).error().system_code(), 87u);
  // The explicit length 3 keeps the inner NUL, which a plain literal conversion would cut off.
  EXPECT_EQ(EncodeMultiSz({std::string("a\0b", 3)}).error().system_code(), 87u);
}

}  // namespace
}  // namespace brivel::platform
