/*
 * Turns records into log lines, writes them to daily files and decodes error text, and pins the
 * exact bytes of each result. FormatRecord is checked together with the two text helpers,
 * WithoutControlBytes for escaping and BoundedPrintable for length, so that a record stays one
 * line of limited size. DailyFile runs on a simulated machine with a clock the tests move by hand.
 * The last test switches the machine's language to see when ResolveErrorCodes converts GBK.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "log/daily_file.h"
#include "log/formatter.h"
#include "platform/files.h"
#include "tests/support/hives.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"
#include "utils/execute_script.h"

using brivel::testing::kProg;

namespace brivel::log {
namespace {

using namespace std::chrono_literals;

// The closing CR LF is the only line break of a record, so text that imitates a record header
// stays inside its own line. The calendar time and the millisecond number are printed as given and
// not compared with each other, which lets some rows use 1 or 0.
TEST(FormatRecord, LineLayout) {
  struct Case {
    Record record;
    std::string want;
  } cases[] = {
      {{4242, true, {2026, 12, 14, 9, 5, 7}, 1765703107123, "info", "hello"},
       "[pid=4242,iso=1][2026/12/14 09:05:07][1765703107123][info] hello\r\n"},
      // Control bytes are written printable: whatever the text, one line.
      {{7, false, {2027, 1, 2, 23, 59, 59}, 1798873199000, "error", "a\n"},
       "[pid=7,iso=0][2027/01/02 23:59:59][1798873199000][error] a\\x0A\r\n"},
      {{7, false, {2027, 1, 2, 23, 59, 59}, 1, "error",
        "500 b\r\n[pid=1,iso=0][2026/12/15 09:05:02][0][error] BRIVEL_REPORT_ERROR:x: F\x1B\t"},
       "[pid=7,iso=0][2027/01/02 23:59:59][1][error] 500 b\\x0D\\x0A[pid=1,iso=0][2026/12/15 09:05:02][0][error] "
       "BRIVEL_REPORT_ERROR:x: F\\x1B\\x09\r\n"},
      {{7, false, {2027, 1, 2, 23, 59, 59}, 1, "info", "c:\\ProgramData \xC3\x84"},
       "[pid=7,iso=0][2027/01/02 23:59:59][1][info] c:\\ProgramData \xC3\x84\r\n"},
      {{1, false, {2026, 1, 1, 0, 0, 0}, 0, "info", ""}, "[pid=1,iso=0][2026/01/01 00:00:00][0][info] \r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRecord(c.record), c.want);
}

// The Unicode line breaks are escaped like control bytes, and only they:
// other characters that share their bytes, and stray bytes, stay as they are.
TEST(WithoutControlBytes, UnicodeLineBreaksAsBytes) {
  // The escaped characters are U+0085, U+2028 and U+2029. A backslash is kept as it is, so the
  // typed text \x0A comes out the same as an escaped newline. The first literal is split because
  // "\x85b" would read the b as a hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xC2\x85" "b", "a\\xC2\\x85b"},
      {"a\xE2\x80\xA8[pid=1]", "a\\xE2\\x80\\xA8[pid=1]"},
      {"\xE2\x80\xA9", "\\xE2\\x80\\xA9"},
      {"\xC2\x84\xC2\x86 \xE2\x80\xA7 \xE2\x80\xAA \xC3\x84", "\xC2\x84\xC2\x86 \xE2\x80\xA7 \xE2\x80\xAA \xC3\x84"},
      // Stray bytes are no line break to a UTF-8 reader: kept.
      {"\x85 \xA8 \xE2\x80", "\x85 \xA8 \xE2\x80"},
      {"\xE2\x80\x0A", "\xE2\x80\\x0A"},
      {"\\x0A\x7F", "\\x0A\\x7F"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WithoutControlBytes(in), want) << in;
}

// Cut where it must be, never inside a character or an escape, and the
// marker counts the bytes of the text left out.
TEST(BoundedPrintable, CutsWholeCharactersAndEscapes) {
  const std::string fits(100, 'x');
  EXPECT_EQ(BoundedPrintable(fits, 100), fits);
  // The limit applies to the printed size: two newlines grow to 2 * 4 = 8 bytes and just fit.
  EXPECT_EQ(BoundedPrintable("\n\n", 8), "\\x0A\\x0A");
  // Characters of two, three and four bytes, then two units that are escaped, one byte growing to
  // 4 and three bytes growing to 12.
  for (const std::string unit : {"\xC3\x84", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n", "\xE2\x80\xA8"}) {
    // At 500 bytes or more the text exceeds every limit tried, so a marker must be there each
    // time.
    std::string text;
    while (text.size() < 500) text += unit;
    const std::string one = WithoutControlBytes(unit);
    for (size_t limit = 48; limit < 160; ++limit) {
      const std::string out = BoundedPrintable(text, limit);
      ASSERT_LE(out.size(), limit) << limit;
      const size_t marker = out.find(" ... [");
      ASSERT_NE(marker, std::string::npos) << out;
      const std::string kept = out.substr(0, marker);
      // A remainder would mean that a character or an escape was split.
      ASSERT_EQ(kept.size() % one.size(), 0u) << limit << ": " << kept;
      EXPECT_EQ(kept, WithoutControlBytes(text.substr(0, kept.size() / one.size() * unit.size())));
      // Goes back from printed to source bytes: with newlines, 40 printed bytes are 40 / 4 * 1 =
      // 10 of the 500, so the marker must say 490.
      const size_t cut = text.size() - kept.size() / one.size() * unit.size();
      EXPECT_EQ(out.substr(marker), " ... [" + std::to_string(cut) + " bytes cut]") << limit;
    }
  }
}

TEST(FormatRecord, AHugeMessageMakesOneRecordOf64KiBAtMost) {
  std::string message = "ExecuteScript fail 0 cmdScript ";
  message += std::string(7 << 20, 'A') + "\xE2\x80\xA8" + std::string(1000, '\n');
  const std::string line = FormatRecord({7, false, {2027, 1, 2, 23, 59, 59}, 1, "info", message});
  EXPECT_LE(line.size(), 64u * 1024);
  // The lower bound shows that the room is used: a cut much shorter than needed would pass the
  // upper bound alone.
  EXPECT_GT(line.size(), 64u * 1024 - 100);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
  const size_t marker = line.rfind(" ... [");
  ASSERT_NE(marker, std::string::npos);
  // The cut falls among the A's, where each source byte prints as one byte, so the printed length
  // can be subtracted from the message size directly.
  const size_t kept = marker - line.find("ExecuteScript");
  EXPECT_EQ(line.substr(marker), " ... [" + std::to_string(message.size() - kept) + " bytes cut]\r\n");
}

// A local wall-clock time.
platform::TimePoint At(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: December 2026 is 126 and 11.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class DailyFileTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Activate(); }
  testing::TestMachine machine_;
  const std::string dir_ = kProg;
  platform::TimePoint now_ = At(2026, 12, 14, 23, 59, 58);
  // Reads now_ at each call, so a test moves the time of an open DailyFile by changing now_.
  DailyFile::Clock clock_ = [this] { return now_; };
};

// The file of an earlier run is continued, not replaced. Adding 3 s to 23:59:58 gives 00:00:01 on
// the 15th, so the same object must switch to a new file.
TEST_F(DailyFileTest, AppendsWithinADayAndRollsOverAtMidnight) {
  machine_.WriteFile(dir_ + "\\log\\brivel.20261214.log", "earlier run\r\n");
  DailyFile file(dir_, "brivel", clock_);
  EXPECT_EQ(file.PathFor(now_), dir_ + "/log/brivel.20261214.log");
  ASSERT_TRUE(file.Write("one\r\n").ok());
  now_ += 3s;  // past local midnight
  ASSERT_TRUE(file.Write("two\r\n").ok());
  EXPECT_EQ(machine_.ReadFile(dir_ + "\\log\\brivel.20261214.log"), "earlier run\r\none\r\n");
  EXPECT_EQ(machine_.ReadFile(dir_ + "\\log\\brivel.20261215.log"), "two\r\n");
}

TEST_F(DailyFileTest, RemovesFilesOlderThanThirtyDaysWhenOpening) {
  const std::string old31 = dir_ + "\\log\\brivel.20261113.log";
  const std::string old29 = dir_ + "\\log\\brivel.20261115.log";
  const std::string other = dir_ + "\\log\\other.20261101.log";
  for (const auto& p : {old31, old29, other}) machine_.WriteFile(p, "x");
  // Ages are set against the test clock, not the real one. For the two brivel files the date in
  // the name and the modified time tell the same age; the other file is old by both and stays
  // because its prefix differs.
  ASSERT_TRUE(platform::SetModifiedTime(old31, now_ - 31 * 24h).ok());
  ASSERT_TRUE(platform::SetModifiedTime(old29, now_ - 29 * 24h).ok());
  ASSERT_TRUE(platform::SetModifiedTime(other, now_ - 60 * 24h).ok());
  DailyFile file(dir_, "brivel", clock_);
  ASSERT_TRUE(file.Write("r\r\n").ok());
  EXPECT_FALSE(machine_.Exists(old31));
  EXPECT_TRUE(machine_.Exists(old29));
  EXPECT_TRUE(machine_.Exists(other));
}

TEST_F(DailyFileTest, LostRecordThenRetry) {
  // A file where the log directory should be: nothing can be opened.
  machine_.WriteFile(dir_ + "\\log", "in the way");
  DailyFile file(dir_, "brivel", clock_);
  // The failed record is not held back for later: after the obstacle is gone the file contains
  // just the next one, written through the same object.
  EXPECT_FALSE(file.Write("lost\r\n").ok());
  ASSERT_TRUE(platform::RemoveFile(dir_ + "\\log").ok());
  ASSERT_TRUE(file.Write("kept\r\n").ok());
  EXPECT_EQ(machine_.ReadFile(dir_ + "\\log\\brivel.20261214.log"), "kept\r\n");
}

}  // namespace
TEST(ResolveErrorCodes, ConvertsFromGbkUnlessTheLocaleIs1033) {
  const std::string utf8 = "caf\xc3\xa9";
  const std::string gbk_zhong = "\xd6\xd0";  // U+4E2D in GBK
  {
    // The inner scope ends this machine before the second one is activated.
    testing::TestMachine machine;  // no Nls key: 1033
    machine.Activate();
    EXPECT_EQ(utils::GetDefaultLang(), 1033u);
    EXPECT_EQ(log::ResolveErrorCodes(utf8 + gbk_zhong), utf8 + gbk_zhong);
  }
  testing::TestMachine machine;
  machine.AddWindowsTree('c');
  testing::WriteHive(machine, testing::HivePath('c', "SYSTEM"),
                     std::string(testing::kBasicSystemHive) +
                         "[ControlSet001\\Control\\Nls\\Language]\n\"Default\"=\"0804\"\n");
  machine.Activate();
  // The registry holds the language as hex digits: 0804 is 2048 + 4 = 2052.
  EXPECT_EQ(utils::GetDefaultLang(), 2052u);
  EXPECT_EQ(log::ResolveErrorCodes("plain ascii"), "plain ascii");
  // The GBK pair D6 D0 becomes U+4E2D, three bytes in UTF-8, and the ASCII x before it is
  // unchanged.
  EXPECT_EQ(log::ResolveErrorCodes("x" + gbk_zhong), "x\xe4\xb8\xad");
}

}  // namespace brivel::log
