// The emulated machine's own rules: Windows case folding of names, the
// Windows numbers of host failures, and its two clocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/clock.h"
#include "platform/posix/case_fold.h"
#include "platform/posix/machine.h"
#include "platform/win_errors.h"
#include "tests/support/test_machine.h"

namespace brivel::platform::posix {
namespace {

TEST(FoldCase, UpperCasesEachCharacterOneToOne) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc-XYZ_09", "ABC-XYZ_09"},
      {"Ärger", "ÄRGER"},
      {"äöüÿ", "ÄÖÜŸ"},
      {"ß", "ß"},              // no one-character upper case
      {"ﬁ", "ﬁ"},              // ligature: "FI" would be two
      {"αβγ ς", "ΑΒΓ Σ"},      // Greek, final sigma too
      {"дом", "ДОМ"},
      {"ｗｉｄｅ", "ＷＩＤＥ"},  // fullwidth forms
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // U+10428: beyond one UTF-16 unit, kept
      {"a\xFF" "b\xC3", "A\xFF" "B\xC3"},          // bytes that are no UTF-8 stay as they are
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCase(c.in), c.out) << c.in;
  EXPECT_TRUE(SameName("Ärger", "äRGER"));
  EXPECT_FALSE(SameName("Straße", "STRASSE"));
}

TEST(WinErrorFromErrno, GivesWindowsNumbers) {
  const struct {
    int err;
    uint32_t code;
  } cases[] = {
      {ENOENT, win_error::kFileNotFound},       {ENOTDIR, win_error::kPathNotFound},
      {EACCES, win_error::kAccessDenied},       {ENOSPC, win_error::kDiskFull},
      {ELOOP, win_error::kCantResolveFilename}, {EMFILE, win_error::kTooManyOpenFiles},
      {EIO, win_error::kIoDevice},              {EFBIG, win_error::kDiskFull},
      {EDQUOT, win_error::kDiskFull},
  };
  for (const auto& c : cases) EXPECT_EQ(WinErrorFromErrno(c.err), c.code) << c.err;
  EXPECT_EQ(win_error::kCantResolveFilename, 1921u);
  EXPECT_EQ(win_error::kTooManyOpenFiles, 4u);
  EXPECT_EQ(win_error::kIoDevice, 1117u);
  EXPECT_STRNE(win_error::SystemMessage(win_error::kIoDevice), win_error::SystemMessage(0xFFFF));
}

TEST(MachinePaths, MatchNamesInAnyCaseAndTellMissingDirectoriesApart) {
  testing::TestMachine m;
  m.WriteFile("C:\\Ärger\\Straße.txt", "x");
  auto found = Machine::Load(m.root());
  ASSERT_TRUE(found.ok());
  const Machine& machine = found.value();
  EXPECT_EQ(machine.HostPath("c:\\äRGER\\STRAßE.TXT").value(), m.Host("C:\\Ärger\\Straße.txt"));
  // Names that do not exist keep the case they were given.
  EXPECT_EQ(machine.HostPath("C:\\ÄRGER\\STRASSE.TXT").value(), m.Host("C:\\Ärger\\STRASSE.TXT"));

  const std::string missing_file = machine.HostPath("C:\\Ärger\\none").value();
  const std::string missing_dir = machine.HostPath("C:\\none\\file").value();
  EXPECT_EQ(PathError(ENOENT, "open", "C:\\Ärger\\none", missing_file).system_code(), win_error::kFileNotFound);
  EXPECT_EQ(PathError(ENOENT, "open", "C:\\none\\file", missing_dir).system_code(), win_error::kPathNotFound);
  EXPECT_EQ(PathError(EACCES, "open", "C:\\none\\file", missing_dir).system_code(), win_error::kAccessDenied);
}

// The clock offset file sets the wall clock as a time service would: Now()
// moves, the elapsed-time clock that bounds waits does not. Sleeps the
// scale skips move both.
TEST(MachineClock, TheOffsetFileMovesOnlyTheWallClock) {
  using std::chrono::seconds;
  const struct {
    const char* what;
    std::optional<std::string> text;  // nullopt: no file
    seconds shift;
  } cases[] = {
      {"three hours ahead", "10800\n", seconds(10800)},
      {"an hour back", "-3600", seconds(-3600)},
      {"no file", std::nullopt, seconds(0)},
      {"not a number", "3h", seconds(0)},
      {"empty", "", seconds(0)},
      {"beyond any clock", "99999999999999999999", seconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestMachine m;
    m.settings()["timeScale"] = 0;
    m.settings()["clockOffsetFile"] = "offset";
    m.Activate();
    const auto wall = Now() - std::chrono::system_clock::now();
    const auto steady = SteadyNow() - std::chrono::steady_clock::now();
    if (c.text) std::ofstream(m.root() + "/offset") << *c.text;
    Sleep(seconds(10));
    const auto wall_moved = Now() - std::chrono::system_clock::now() - wall;
    const auto steady_moved = SteadyNow() - std::chrono::steady_clock::now() - steady;
    EXPECT_NEAR(std::chrono::duration<double>(wall_moved).count(), double((c.shift + seconds(10)).count()), 0.5);
    EXPECT_NEAR(std::chrono::duration<double>(steady_moved).count(), 10.0, 0.5);
  }
}

}  // namespace
}  // namespace brivel::platform::posix
