// The last resort of a run: an exception nothing caught is one error record
// and an exit code that is never 0, whether it reaches the entry point or
// ends a thread through std::terminate.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main/last_resort.h"
#include "tests/support/iso_guest.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/self_child.h"
#include "tests/support/test_machine.h"

namespace brivel::app {
namespace {

constexpr char kReport[] = "BRIVEL_REPORT_ERROR:brivel_unexpected_error: ";

// The error records of the last resort (others, such as a missing serial
// console's, are not its concern).
std::vector<std::string> Reports(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& msg : testing::LogMessages(log, "error"))
    if (msg.rfind(kReport, 0) == 0) out.push_back(msg);
  return out;
}

void MakeGuest(testing::TestMachine& m) {
  m.AddWindowsTree('c');
  m.settings()["agentPath"] = testing::kAgentExe;
}

TEST(LastResort, AnExceptionBecomesARecordAndAnExitCode) {
  struct Case {
    const char* where;
    std::function<void()> step;
    int code;
    std::string record;  // empty: none
  };
  const Case cases[] = {
      {"quiet", [] {}, 0, ""},
      {"memory", [] { throw std::bad_alloc(); }, 8, "memory: std::bad_alloc"},
      {"logic", [] { throw std::runtime_error("list went wrong"); }, -1, "logic: list went wrong"},
      {"odd", [] { throw 42; }, -1, "odd: an exception of unknown type"},
  };
  testing::TestMachine m;
  MakeGuest(m);
  m.Activate();
  testing::LogCapture records;
  for (const Case& c : cases) EXPECT_EQ(RunGuarded(c.where, c.step), c.code) << c.where;
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (!c.record.empty()) expected.push_back(kReport + c.record);
  EXPECT_EQ(Reports(records.Text()), expected) << records.Text();
}

// An exception that leaves a thread calls std::terminate: without the last
// resort an abort (exit 134) and nothing in the log.
TEST(LastResort, TerminateReportsAndEndsWithTheCode) {
  if (std::getenv("BRIVEL_LAST_RESORT_CHILD") != nullptr) {
    InstallLastResort();
    std::thread([] { throw std::runtime_error("thrown in a thread"); }).join();
    std::_Exit(0);  // never reached
  }
  testing::TestMachine m;
  MakeGuest(m);
  m.Save();
  testing::SelfChild child(m, "LastResort.TerminateReportsAndEndsWithTheCode", {{"BRIVEL_LAST_RESORT_CHILD", "1"}});
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);  // -1
  EXPECT_EQ(Reports(testing::GuestLog(m)), std::vector<std::string>{std::string(kReport) + "terminate: thrown in a thread"})
      << testing::GuestLog(m);
}

}  // namespace
}  // namespace brivel::app
