/*
 * Checks GetMask over a table of prefix lengths: those above 32 count as 32 and negative ones as
 * 0, while 20 leaves four bits in the third octet, 255.255.240.0.
 */
#include <gtest/gtest.h>

#include "utils/mask.h"

namespace brivel::utils {
namespace {

TEST(GetMask, PrefixLengthsToDottedMasks) {
  struct Case {
    int n;
    const char* mask;
  } cases[] = {
      {40, "255.255.255.255"}, {32, "255.255.255.255"}, {31, "255.255.255.254"}, {25, "255.255.255.128"},
      {24, "255.255.255.0"},   {20, "255.255.240.0"},   {9, "255.128.0.0"},      {8, "255.0.0.0"},
      {1, "128.0.0.0"},        {0, "0.0.0.0"},          {-3, "0.0.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetMask(c.n), c.mask) << c.n;
}

}  // namespace
}  // namespace brivel::utils
