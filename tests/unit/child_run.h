// Tests whose code logs: the program logger is made once per process, so
// the code runs in a child (the test binary re-running one of its tests
// inside the machine the parent prepared), and the parent reads the log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/agent_run.h"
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

// The records of the log files in the Windows folder `log_dir`, as
// "level message"; a record's continuation lines joined to it with "\n".
inline std::vector<std::string> LogRecords(const TestMachine& m, const std::string& log_dir) {
  static const std::regex kHead(R"(\[pid=\d+,iso=\d\]\[[^\]]*\]\[\d+\]\[(\w+)\] ([\s\S]*))");
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(m.Host(log_dir), ec)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());  // daily files sort by date
  std::vector<std::string> records;
  for (const auto& f : files) {
    std::string text = ReadHostFile(f);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = text.substr(start, end - start);
      std::smatch match;
      if (std::regex_match(line, match, kHead))
        records.push_back(match[1].str() + " " + match[2].str());
      else if (!records.empty())
        records.back() += "\n" + line;
    }
  }
  return records;
}

}  // namespace brivel::testing
