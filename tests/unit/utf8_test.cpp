// Well-formed UTF-8 as the password check needs it: what Windows would
// convert without replacing a byte.
#include <gtest/gtest.h>

#include <string>

#include "utils/utf8.h"

namespace brivel::utils {
namespace {

using std::string_literals::operator""s;

TEST(Utf8, OnlyWellFormedSequencesPass) {
  struct Case {
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"", true},
      {"Pa>>ss w0rd&|x\x7f", true},
      {"a\0b"s, true},  // NUL is a character; the password check refuses it on its own
      {"\xC2\x80 \xDF\xBF", true},                      // first and last of two bytes
      {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80", true},  // around the surrogates
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},      // U+10000, U+10FFFF
      {"\x80", false},                                  // a continuation alone
      {"\xC0\xAF", false},                              // overlong "/"
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},      // overlong three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF0\x8F\xBF\xBF", false},  // overlong four bytes
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"ab\xE2\x82", false},  // cut short
      {"\xE2\x28\xA1", false},
      {"\xE2\x82\x28", false},  // a third byte that does not continue
  };
  for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace brivel::utils
