// The test binary re-run as a child that keeps running beside the test:
// for tests that signal or kill a process at a moment they choose.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_machine.h"

namespace brivel::testing {

// A running child; its standard output is on a pipe the test reads.
// Killed and reaped by the destructor unless Wait() has reaped it.
class SelfChild {
 public:
  // Runs this test binary with --gtest_filter=`test` inside `machine`, with
  // `env` added to the environment (BRIVEL_ variables of the test's own
  // environment are dropped). Standard error goes to /dev/null. Throws
  // std::runtime_error when it cannot start.
  SelfChild(const TestMachine& machine, const std::string& test,
            const std::vector<std::pair<std::string, std::string>>& env);
  // The same for `program` with `args` (argv[0] is `argv0`), run from the
  // machine directory as RunAgent runs it.
  SelfChild(const TestMachine& machine, const std::string& program, const std::string& argv0,
            const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env);
  ~SelfChild();
  SelfChild(const SelfChild&) = delete;
  SelfChild& operator=(const SelfChild&) = delete;

  pid_t pid() const { return pid_; }
  // Reads the output until a line equal to `line`; false when the output
  // ended first.
  bool AwaitLine(const std::string& line);
  // Reads the output to its end (the child, and whatever it started with
  // the same output, closed it) and gives what was not read yet.
  std::string ReadRest();
  // Reaps the child; returns its wait status.
  int Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_ = "\n";  // output starts at a line start
};

}  // namespace brivel::testing
