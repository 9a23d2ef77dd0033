#include <gtest/gtest.h>

#include "utils/winpath.h"

namespace brivel::utils {
namespace {

TEST(CleanWinPath, NormalisesSeparatorsAndDots) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"C:/ProgramData\\zorvik/brivel", "C:\\ProgramData\\zorvik\\brivel"},
      {"C:\\a\\\\b\\", "C:\\a\\b"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\a", "C:\\a"},
      {"C:\\", "C:\\"},
      {"C:", "C:."},
      {"a\\..\\..\\b", "..\\b"},
      {"", "."},
      {"\\\\host\\share\\x\\..\\y", "\\\\host\\share\\y"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanWinPath(c.in), c.out) << c.in;
}

TEST(JoinWinPath, JoinsWithBackslashAndCleans) {
  EXPECT_EQ(JoinWinPath("D:\\ProgramData\\zorvik/", "brivel"), "D:\\ProgramData\\zorvik\\brivel");
  EXPECT_EQ(JoinWinPath("C:\\a", "..\\b"), "C:\\b");
  EXPECT_EQ(JoinWinPath("", "x"), "x");
  EXPECT_EQ(JoinWinPath("C:\\a", ""), "C:\\a");
}

}  // namespace
}  // namespace brivel::utils
