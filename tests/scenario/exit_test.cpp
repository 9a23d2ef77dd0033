/*
 * Checks Exit and CurrentDir from outside, by running this same test binary as a child process.
 * Each case hands the child a code and a word through two environment variables. A static
 * initializer in the child reads them and calls Exit before main, and the parent compares what the
 * child printed with its table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "main/exit.h"
#include "tests/support/agent_run.h"
#include "utils/execute_script.h"

namespace brivel::utils {
namespace {

using app::Exit;

constexpr char kCodeVar[] = "BRIVEL_EXIT_TEST_CODE";
constexpr char kWordVar[] = "BRIVEL_EXIT_TEST_WORD";

// Started again with kCodeVar set, this test binary calls Exit before the
// test runner prints anything.
[[maybe_unused]] const bool kChildHook = [] {
  const char* code = std::getenv(kCodeVar);
  const char* word = std::getenv(kWordVar);
  // Both variables must be set; an ordinary test run has neither and goes on to the tests.
  if (code == nullptr || word == nullptr) return false;
  std::string w = word;
  if (w == "@CurrentDir") w = CurrentDir();
  // Arguments in this file are separated by NUL, so reading up to the first one yields argv[0]
  // alone.
  if (w == "@Argv0") std::getline(std::ifstream("/proc/self/cmdline"), w, '\0');
  Exit(std::atoi(code), w);
}();

TEST(Exit, PrintsTheExitLineAndEndsWithTheCode) {
  struct Case {
    int code;
    const char* word;
    const char* line;
    // Linux keeps 8 bits of an exit status, so -1 ends as 255; Windows keeps
    // the 32-bit pattern, 4294967295.
    int status;
  } cases[] = {
      {3, "failed", "3:failed", 3},
      {-1, "failed", "-1:failed", 255},
      {0, "success {\"a\":1}", "0:success {\"a\":1}", 0},
  };
  for (const auto& c : cases) {
    testing::TestMachine machine;
    testing::AgentRun run;
    run.env = {{kCodeVar, std::to_string(c.code)}, {kWordVar, c.word}};
    testing::AgentResult r = testing::RunAgent(testing::SelfBinary(), machine, run);
    EXPECT_EQ(r.std_out, c.line);  // no line end
    EXPECT_EQ(r.exit_code, c.status) << c.line;
    EXPECT_EQ(r.std_err, "") << c.line;
  }
}

TEST(CurrentDir, IsTheDirectoryOfTheRunningExecutable) {
  struct Case {
    const char* place_at;
    const char* agent_path;
    const char* dir;
  } cases[] = {
      {"X:\\zorvik\\brivel\\brivel_new.exe", "", "X:\\zorvik\\brivel"},
      {"", "Y:\\agent\\brivel.exe", "Y:\\agent"},
      {"C:\\brivel.exe", "", "C:\\"},
  };
  for (const auto& c : cases) {
    testing::TestMachine machine;
    testing::AgentRun run;
    run.place_at = c.place_at;
    run.agent_path = c.agent_path;
    run.env = {{kCodeVar, "0"}, {kWordVar, "@CurrentDir"}};
    testing::AgentResult r = testing::RunAgent(testing::SelfBinary(), machine, run);
    EXPECT_EQ(r.std_out, std::string("0:") + c.dir);
    // Started as a caller on Windows would start it.
    run.env = {{kCodeVar, "0"}, {kWordVar, "@Argv0"}};
    r = testing::RunAgent(testing::SelfBinary(), machine, run);
    // An empty place_at means the case set agent_path, so argv[0] is expected to be whichever of
    // the two is filled.
    EXPECT_EQ(r.std_out, std::string("0:") + (*c.place_at ? c.place_at : c.agent_path));
  }
}

}  // namespace
}  // namespace brivel::utils
