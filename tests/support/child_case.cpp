#include "tests/support/child_case.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace brivel::testing {
namespace {

constexpr char kChildVariable[] = "BRIVEL_CHILD_CASE";
// Left in the machine directory by a child that ran its body, so that a
// filter matching no test cannot pass unnoticed.
constexpr char kDoneFile[] = "/.child_case_done";

std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

bool InChildCase() { return std::getenv(kChildVariable) != nullptr; }

bool RunInChild(TestMachine& machine, const std::function<void()>& body) {
  if (InChildCase()) {
    body();
    std::ofstream(std::string(std::getenv("BRIVEL_MACHINE")) + kDoneFile).flush();
    return true;
  }
  std::filesystem::remove(machine.root() + kDoneFile);
  AgentRun run;
  run.args = {"--gtest_filter=" + CurrentTestName()};
  run.env = {{kChildVariable, "1"}};
  AgentResult r = RunAgent(SelfBinary(), machine, run);
  EXPECT_EQ(r.exit_code, 0) << "child of " << CurrentTestName() << ":\n" << r.std_out << r.std_err;
  EXPECT_TRUE(std::filesystem::exists(machine.root() + kDoneFile)) << "the child ran no body:\n" << r.std_out;
  return false;
}

}  // namespace brivel::testing
