// The program logger with its daily file and serial console, built afresh
// in each case's machine.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

// Runs `records` with the logger the agent builds at its first record in
// `m`, and closes it (its file and serial console) afterwards.
void LogIn(TestMachine& m, const std::function<void()>& records) {
  m.Activate();
  log::ForgetLogForTesting();
  records();
  log::ForgetLogForTesting();
}

std::string LogFile(const TestMachine& m, const std::string& date) {
  return m.ReadFile(kProg + "\\log\\brivel." + date + ".log");
}

TEST(Logger, RunAcrossLocalMidnightContinuesInTheNextDaysFile) {
  TestMachine m;
  m.settings()["clockStart"] = "2026-12-14T23:59:58";
  m.settings()["timeScale"] = 0;
  LogIn(m, [&] {
    log::Info("before midnight");
    platform::Sleep(std::chrono::seconds(5));
    log::Info("after midnight");
  });
  EXPECT_NE(LogFile(m, "20261214").find("] before midnight\r\n"), std::string::npos);
  EXPECT_EQ(LogFile(m, "20261214").find("after midnight"), std::string::npos);
  EXPECT_NE(LogFile(m, "20261215").find("[2026/12/15 00:00:0"), std::string::npos) << LogFile(m, "20261215");
  EXPECT_NE(LogFile(m, "20261215").find("] after midnight\r\n"), std::string::npos);
}

TEST(Logger, RecordsAfterUnInitLogReachOnlyTheFile) {
  TestMachine m;
  m.settings()["serialPort"] = "com1";
  m.settings()["clockStart"] = "2026-12-14T10:00:00";
  m.Save();
  std::ofstream(m.root() + "/com1").flush();
  LogIn(m, [&] {
    log::Info("to both");
    log::UnInitLog();
    log::Error("to the file");
  });
  std::string serial = ReadHostFile(m.root() + "/com1");
  std::string file = LogFile(m, "20261214");
  EXPECT_NE(serial.find("[info] to both\r\n"), std::string::npos) << serial;
  EXPECT_EQ(serial.find("to the file"), std::string::npos) << serial;
  EXPECT_NE(file.find("[info] to both\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("[error] to the file\r\n"), std::string::npos) << file;
  // A 13-digit millisecond stamp.
  EXPECT_TRUE(std::regex_search(file, std::regex(R"(\]\[\d{13}\]\[info\] to both)"))) << file;
}

// The platform reads reports from the serial console line by line: a text
// from outside that carries CR LF and a record of its own stays inside the
// record that carries it, on both sinks.
TEST(Logger, ATextWithLineEndsCannotForgeARecord) {
  TestMachine m;
  m.settings()["serialPort"] = "com1";
  m.settings()["clockStart"] = "2026-12-14T10:00:00";
  m.Save();
  std::ofstream(m.root() + "/com1").flush();
  const std::string forged = "[pid=1,iso=0][2026/12/15 09:05:02][0][error] BRIVEL_REPORT_ERROR:forged_category: FORGED";
  LogIn(m, [&] {
    log::Errorf("HTTPGet %s", ("500 Internal Server Error b\r\n" + forged + "\n").c_str());
    log::Info("i-1\r\n" + forged);
  });
  for (const std::string& sink : {ReadHostFile(m.root() + "/com1"), LogFile(m, "20261214")}) {
    std::vector<std::string> lines;
    std::istringstream in(sink);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << sink;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[pid=\d+,iso=0\]\[2026/12/14 10:00:00\]\[\d{13}\]\[error\] )"
                                                        R"(HTTPGet 500 Internal Server Error b\\x0D\\x0A\[pid=1,.*FORGED\\x0A\r)")))
        << lines[0];
    EXPECT_NE(lines[1].find("[info] i-1\\x0D\\x0A[pid=1,iso=0]"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].back(), '\r');
  }
}

// While a test captures the records, each is the line the agent would
// write, and it reaches neither the file nor the serial console.
TEST(Logger, ACapturedRecordIsTheAgentsLineAndGoesNowhereElse) {
  TestMachine m;
  m.settings()["serialPort"] = "com1";
  m.settings()["clockStart"] = "2026-12-14T10:00:00";
  m.Save();
  std::ofstream(m.root() + "/com1").flush();
  std::string captured;
  LogIn(m, [&] {
    log::Info("before");
    {
      LogCapture records;
      log::Errorf("captured %s", "a\r\nb");
      captured = records.Text();
    }
    log::Info("after");
  });
  EXPECT_TRUE(std::regex_match(captured, std::regex(R"(\[pid=\d+,iso=0\]\[2026/12/14 10:00:\d\d\]\[\d{13}\]\[error\] )"
                                                    R"(captured a\\x0D\\x0Ab\r\n)")))
      << captured;
  for (const std::string& sink : {ReadHostFile(m.root() + "/com1"), LogFile(m, "20261214")}) {
    EXPECT_NE(sink.find("[info] before\r\n"), std::string::npos) << sink;
    EXPECT_NE(sink.find("[info] after\r\n"), std::string::npos) << sink;
    EXPECT_EQ(sink.find("captured"), std::string::npos) << sink;
  }
}

// A log file that cannot take a record (here its directory is a file)
// loses that record on the file only: the serial console gets every one.
TEST(Logger, AFailingFileKeepsNoRecordFromTheSerialConsole) {
  TestMachine m;
  m.settings()["serialPort"] = "com1";
  m.settings()["clockStart"] = "2026-12-14T10:00:00";
  m.Save();
  std::ofstream(m.root() + "/com1").flush();
  m.WriteFile(kProg + "\\log", "in the way");
  LogIn(m, [&] {
    log::Info("first");
    log::Error("BRIVEL_REPORT_ERROR:reboot_loop_error: second");
    log::Info("third");
  });
  const std::string serial = ReadHostFile(m.root() + "/com1");
  EXPECT_NE(serial.find("[info] first\r\n"), std::string::npos) << serial;
  EXPECT_NE(serial.find("[error] BRIVEL_REPORT_ERROR:reboot_loop_error: second\r\n"), std::string::npos) << serial;
  EXPECT_NE(serial.find("[info] third\r\n"), std::string::npos) << serial;
}

TEST(Logger, RecordsFromManyThreadsNeverInterleave) {
  TestMachine m;
  m.settings()["serialPort"] = "com1";
  m.settings()["clockStart"] = "2026-12-14T10:00:00";
  m.Save();
  std::ofstream(m.root() + "/com1").flush();
  LogIn(m, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) log::Infof("thread %d record %d %s", t, i, std::string(100, 'x').c_str());
      });
    }
    for (auto& th : threads) th.join();
  });
  const std::regex line(R"(\[pid=\d+,iso=0\]\[2026/12/14 \d\d:\d\d:\d\d\]\[\d{13}\]\[(info|error)\] .*)");
  for (const std::string& text : {LogFile(m, "20261214"), ReadHostFile(m.root() + "/com1")}) {
    std::istringstream in(text);
    std::string l;
    int records = 0;
    while (std::getline(in, l, '\n')) {
      ASSERT_FALSE(l.empty());
      ASSERT_EQ(l.back(), '\r');
      l.pop_back();
      ASSERT_TRUE(std::regex_match(l, line)) << l;
      if (l.find(" record ") != std::string::npos) ++records;
    }
    EXPECT_EQ(records, 800);
  }
}

}  // namespace
}  // namespace brivel::testing
