/*
 * Checks the path rules as plain text, with tables of inputs and expected results: CleanWinPath on
 * its own, then WinPath joining with and without Clean().
 */
#include <gtest/gtest.h>

#include "platform/winpath.h"

namespace brivel::platform {
namespace {

// A ".." cannot climb above a drive root, so it is dropped there, but it stays at the start of a
// relative path. "C:" alone means the current directory of that drive, hence "C:.".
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

// Joining resolves nothing: dots and slashes stay until Clean(). An empty side adds no separator,
// and "C:" joined with "x" gives the rooted "C:\x".
TEST(WinPath, JoinsWithOneBackslash) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
    const char* cleaned;
  } cases[] = {
      {"C:\\Windows", "System32", "C:\\Windows\\System32", "C:\\Windows\\System32"},
      {"C:\\", "x", "C:\\x", "C:\\x"},
      {"C:", "x", "C:\\x", "C:\\x"},
      {"D:\\ProgramData\\zorvik/", "brivel", "D:\\ProgramData\\zorvik/brivel", "D:\\ProgramData\\zorvik\\brivel"},
      {"C:\\a", "..\\b", "C:\\a\\..\\b", "C:\\b"},
      {"C:\\a\\b", "..", "C:\\a\\b\\..", "C:\\a"},
      {"\\\\host\\share", "x", "\\\\host\\share\\x", "\\\\host\\share\\x"},
      {"", "x", "x", "x"},
      {"C:\\a", "", "C:\\a", "C:\\a"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    WinPath joined = WinPath(c.dir) / c.name;
    EXPECT_EQ(joined.str(), c.joined) << c.dir << " / " << c.name;
    EXPECT_EQ(joined.Clean().str(), c.cleaned) << c.dir << " / " << c.name;
  }
  EXPECT_EQ((WinPath("C:\\a") / "b" / "c.txt").str(), "C:\\a\\b\\c.txt");
}

}  // namespace
}  // namespace brivel::platform
