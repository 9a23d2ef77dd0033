#include "utils/hex.h"

#include <gtest/gtest.h>

namespace brivel::utils {
namespace {

TEST(Hex, TwoLowerCaseDigitsAByteInOrder) {
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", ""},
      {std::string("\x00", 1), "00"},
      {"\x01\xab", "01ab"},
      {"\x7f\x80\xff", "7f80ff"},  // bytes above 0x7f are not negative here
      {"Az", "417a"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(c.bytes), c.hex) << c.hex;
}

}  // namespace
}  // namespace brivel::utils
