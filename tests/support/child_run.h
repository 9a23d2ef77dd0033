// Tests whose code logs: the program logger is made once per process, so
// the code runs in a child (the test binary re-running one of its tests
// inside the machine the parent prepared), and the parent reads the log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/agent_run.h"
#include "tests/support/log_records.h"
#include "tests/support/test_machine.h"

namespace brivel::testing {

inline bool InChildRun() { return std::getenv("BRIVEL_CHILD_RUN") != nullptr; }

// Runs the test `suite.name` again in a child inside `m`; returns what the
// child printed.
inline std::string RunChildTest(TestMachine& m, const std::string& suite_and_name) {
  AgentRun run;
  run.args = {"--gtest_filter=" + suite_and_name};
  run.env = {{"BRIVEL_CHILD_RUN", "1"}};
  AgentResult r = RunAgent(SelfBinary(), m, run);
  EXPECT_EQ(r.exit_code, 0) << r.std_out << r.std_err;
  return r.std_out + r.std_err;
}

}  // namespace brivel::testing
