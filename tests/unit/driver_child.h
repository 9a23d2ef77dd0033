// Driver plugin cases run in a child of the test binary inside an ISO
// machine: the logger is built once per process, and the plugins that
// succeed end the process with their exit line. Each case's body runs both
// as parent (builds the machine, runs the child, checks) and as child
// (configures the guest, calls the code under test).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/registry.h"
#include "tests/support/agent_run.h"
#include "tests/support/test_machine.h"
#include "utils/reg.h"

namespace brivel::testing {

inline bool InDriverChild() { return std::getenv("BRIVEL_DRIVER_CHILD") != nullptr; }

// What the child left behind.
struct ChildRun {
  int exit_code = -1;
  std::string out;     // standard output between BeginPluginOutput and EndPluginOutput
  std::string result;  // lines the child recorded
  std::string log;     // the agent's log records
};

// Every log file of the guest's data directory, concatenated by name.
inline std::string GuestLog(const TestMachine& m, char drive = 'c') {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(m.Host(std::string(1, drive) + ":\\ProgramData\\zorvik\\brivel\\log"), ec))
    files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += ReadHostFile(f);
  return all;
}

constexpr char kOutputMarker[] = "\n<<plugin output>>";
constexpr char kOutputEndMarker[] = "<<end of plugin output>>";

// Child: the index of the case of a table the parent asked for.
inline size_t ChildCase() { return static_cast<size_t>(std::atoi(std::getenv("BRIVEL_DRIVER_CHILD"))); }

// Parent: runs the current test again as a child inside `m`, for the case
// `case_index` of its table.
inline ChildRun RunDriverChild(TestMachine& m, size_t case_index = 0) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  AgentRun run;
  run.args = {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
  run.env = {{"BRIVEL_DRIVER_CHILD", std::to_string(case_index)}};
  AgentResult r = RunAgent(SelfBinary(), m, run);
  ChildRun c;
  c.exit_code = r.exit_code;
  size_t at = r.std_out.rfind(kOutputMarker);
  if (at != std::string::npos) {
    at += sizeof(kOutputMarker) - 1;
    size_t end = r.std_out.find(kOutputEndMarker, at);
    c.out = r.std_out.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  c.result = ReadHostFile(m.root() + "/child_result.txt");
  c.log = GuestLog(m);
  if (r.std_out.find("[  FAILED  ]") != std::string::npos || r.std_out.find(": Failure") != std::string::npos)
    ADD_FAILURE() << "child failed:\n" << r.std_out << r.std_err;
  if (r.std_err.find("Sanitizer") != std::string::npos || r.std_err.find("runtime error") != std::string::npos)
    ADD_FAILURE() << "child sanitizer report:\n" << r.std_err;
  return c;
}

// The lines the child recorded.
inline std::vector<std::string> ResultLines(const ChildRun& r) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.result.size();) {
    size_t end = r.result.find('\n', at);
    if (end == std::string::npos) end = r.result.size();
    lines.push_back(r.result.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Child: the runtime configuration of a 2019 amd64 guest on c: under KVM.
inline void UseIsoGuest() {
  config::RuntimeConfig c;
  c.IsIsoMode = true;
  c.GuestSystemDisk = 'c';
  c.Arch = "amd64";
  c.DriverDir = "win10";
  c.Version = "2019";
  c.HyperVisorVendorId = std::string("KVMKVMKVM\0\0\0", 12);
  c.ProductName = "Windows Server 2019 Datacenter";
  c.SupportStandard = true;
  config::globalCfg = c;
}

// Child: what follows goes to ChildRun::out.
inline void BeginPluginOutput() {
  std::fputs(kOutputMarker, stdout);
  std::fflush(stdout);
}

// Child: the plugin returned instead of ending the process.
inline void EndPluginOutput() {
  std::fputs(kOutputEndMarker, stdout);
  std::fflush(stdout);
}

// Child: one line for ChildRun::result.
inline void RecordLine(const std::string& line) {
  std::ofstream(std::string(std::getenv("BRIVEL_MACHINE")) + "/child_result.txt", std::ios::app) << line << "\n";
}

// Child: whether anything is still mounted as the guest's SYSTEM hive.
inline bool SystemHiveMounted() {
  return platform::RegistryKey::Open(platform::RootKey::kLocalMachine, utils::kSystemMount, platform::kKeyRead).ok();
}

}  // namespace brivel::testing
