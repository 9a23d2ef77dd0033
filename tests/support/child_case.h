// Runs the acting part of a test in a child process: for code whose records
// go to the logger, which a process builds once and keeps. The test binary
// re-runs itself with a filter for the current test and BRIVEL_CHILD_CASE
// set; the child takes BRIVEL_MACHINE as its machine.
#pragma once

#include <functional>

#include "tests/support/agent_run.h"
#include "tests/support/test_machine.h"

namespace brivel::testing {

// True in the child process.
bool InChildCase();

// In the child: runs `body` and returns true; the test must return at once,
// because the machine it built is not the one the child works on. In the
// parent: runs the current test in a child inside `machine`, expects it to
// pass (showing its output otherwise) and returns false, so the test goes on
// to check what the child did.
bool RunInChild(TestMachine& machine, const std::function<void()>& body);

}  // namespace brivel::testing
