#include <gtest/gtest.h>

#include "utils/base64.h"

namespace brivel::utils {
namespace {

TEST(DecodeBase64, DecodesStandardBase64WithPadding) {
  struct Case {
    const char* input;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
      {"Zm9v\r\nYmFy", "foobar"},
  };
  for (const auto& c : cases) {
    auto r = DecodeBase64(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message();
    EXPECT_EQ(r.value(), c.bytes) << c.input;
  }
}

// A "+" that URL decoding turned into a blank decodes as the "+" would.
TEST(DecodeBase64, BlankStandsForPlus) {
  for (const auto& [with_plus, with_blank] : {std::pair{"+/+/", " / /"}, std::pair{"a+b+Yw==", "a b Yw=="},
                                               std::pair{"++++", "    "}}) {
    auto a = DecodeBase64(with_plus);
    auto b = DecodeBase64(with_blank);
    ASSERT_TRUE(a.ok()) << with_plus;
    ASSERT_TRUE(b.ok()) << with_blank << ": " << b.error().message();
    EXPECT_EQ(a.value(), b.value()) << with_blank;
  }
}

TEST(DecodeBase64, RejectsMalformedInput) {
  const char* cases[] = {
      "Zm9",       // incomplete quantum
      "Zg",        // padding missing
      "Zg=",       // padding incomplete
      "Z===",      // padding in the second place
      "Zm=v",      // data after padding
      "Zg==Zg==",  // padding inside the text
      "Zm9v!A==",  // not in the alphabet
      "Zm9v-_==",  // URL-safe alphabet
      "=Zm9",
  };
  for (const char* c : cases) {
    auto r = DecodeBase64(c);
    ASSERT_FALSE(r.ok()) << c << " gave " << r.value();
    EXPECT_NE(r.error().message().find("illegal base64 data"), std::string::npos) << c;
  }
}

}  // namespace
}  // namespace brivel::utils
