// The agent started as the service "brivel": it launches the boot-time run
// as a process of its own and ends, whatever the service manager says.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/agent_run.h"
#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

using brivel::testing::kAgentExe;

namespace brivel::testing {
namespace {


bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The launched process lives on after the service process: its records are
// awaited, bounded, never assumed.
bool AwaitLog(const TestMachine& m, const std::string& part) {
  for (int i = 0; i < 600; ++i) {
    if (Contains(GuestLog(m), part)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Service, LaunchesTheBootRunAndEndsWithoutAServiceManager) {
  TestMachine m;
  m.AddWindowsTree('c');
  WriteHive(m, HivePath('c', "SYSTEM"), kBasicSystemHive);
  WriteHive(m, HivePath('c', "SOFTWARE"),
            "[Microsoft\\Windows NT\\CurrentVersion]\n\"ProductName\"=\"Windows Server 2019 Datacenter\"\n"
            "\"BuildLabEx\"=\"17763.1.amd64fre.rs5_release.180914-1434\"\n");
  m.settings()["systemDrive"] = "c";
  m.settings()["timeScale"] = 0;
  m.settings()["metadataServer"] = "127.0.0.1:9";  // nothing listens: the boot run ends soon
  AgentRun run;
  run.place_at = kAgentExe;
  run.args = {"service"};
  AgentResult r = RunAgent(BRIVEL_AGENT_BINARY, m, run);
  EXPECT_EQ(r.exit_code, 0) << r.std_err;
  // The boot-time process names the same executable, unquoted, with "brivel".
  ASSERT_TRUE(AwaitLog(m, std::string("parameter:") + kAgentExe + " brivel")) << GuestLog(m);
  const std::string log = GuestLog(m);
  EXPECT_FALSE(Contains(log, "StartBrivel error")) << log;
  EXPECT_FALSE(Contains(log, "new service error")) << log;
  // The machine goes when the test ends: the boot run must be over by then.
  EXPECT_TRUE(AwaitLog(m, "brivel execution completed")) << GuestLog(m);
}

}  // namespace
}  // namespace brivel::testing
