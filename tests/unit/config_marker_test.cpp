// The ISO-init marker lives in the running system's registry, so it must be
// seen by every later process: each step runs in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config.h"
#include "tests/support/agent_run.h"
#include "tests/support/hives.h"

namespace brivel::testing {
namespace {

TEST(IsoInitMarker, SeenByLaterProcesses) {
  if (const char* step = std::getenv("BRIVEL_MARKER_STEP")) {
    if (std::string(step) == "set") {
      ASSERT_TRUE(config::SetStageISOInitCalled().ok());
    } else {
      std::exit(config::IsStageISOInitCalled() ? 10 : 11);
    }
    return;
  }
  TestMachine m;
  m.AddWindowsTree('c');
  WriteHive(m, HivePath('c', "SYSTEM"), kBasicSystemHive);
  auto step = [&](const char* name) {
    AgentRun run;
    run.args = {"--gtest_filter=IsoInitMarker.SeenByLaterProcesses"};
    run.env = {{"BRIVEL_MARKER_STEP", name}};
    return RunAgent(SelfBinary(), m, run).exit_code;
  };
  EXPECT_EQ(step("get"), 11);
  EXPECT_EQ(step("set"), 0);
  EXPECT_EQ(ReadHiveInteger(m, HivePath('c', "SYSTEM"), "", "brivel.inst"), 1u);
  EXPECT_EQ(step("get"), 10);
}

}  // namespace
}  // namespace brivel::testing
