// Runs a program (normally the agent, BRIVEL_AGENT_BINARY) as a child inside
// a TestMachine and captures what it did.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_machine.h"

namespace brivel::testing {

struct AgentRun {
  std::vector<std::string> args;
  // Standard input; without it the program reads an empty input.
  std::optional<std::string> std_in;
  // A Windows path inside the machine ("X:\zorvik\brivel\brivel_new.exe"):
  // the binary is placed there (hard link, else copy; the drive is created)
  // and run from there, so its program directory is in the machine.
  std::string place_at;
  // machine.json agentPath, saved before the run.
  std::string agent_path;
  // Extra environment variables.
  std::vector<std::pair<std::string, std::string>> env;
};

struct AgentResult {
  int exit_code = -1;  // 8-bit exit status; 128 + N when killed by signal N
  std::string std_out;
  std::string std_err;
  // Peak resident memory in KiB. `peak_rss_kib`: the program's own (VmHWM,
  // sampled from its exec every millisecond until it ends).
  // `peak_rss_bound_kib`: wait4's figure, which cannot miss a peak but also
  // counts the processes it waited for and the test process's own size at
  // the spawn (exec keeps the larger).
  long peak_rss_kib = 0;
  long peak_rss_bound_kib = 0;
};

// Saves machine.json and runs `binary` with BRIVEL_MACHINE set to the
// machine and the machine directory as working directory, in a process
// group of its own (a stand-in that plays a machine restart ends it). argv[0] is the
// Windows path a caller would use: `place_at`, else `agent_path`, else the
// binary's own path. Throws
// std::runtime_error when the program cannot be run at all.
AgentResult RunAgent(const std::string& binary, TestMachine& machine, const AgentRun& run = {});

// The path of the running test binary (for tests that re-run themselves).
std::string SelfBinary();

}  // namespace brivel::testing
