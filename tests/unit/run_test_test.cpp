#include <gtest/gtest.h>

#include "main/run_test.h"
#include "main/version.h"
#include "tests/support/test_machine.h"

namespace brivel::testing {
namespace {

TEST(RunTest, ReleaseBuildIgnoresTestConfig) {
  ASSERT_STREQ(app::DevelopMode, "release");
  TestMachine m;
  m.WriteFile("C:\\ProgramData\\zorvik\\brivel\\test_config", R"({"plugins":[]})");
  m.Activate();
  app::RunTest();
  // Not even a log record: the test mode returns before anything else.
  EXPECT_FALSE(m.Exists("C:\\ProgramData\\zorvik\\brivel\\log"));
}

}  // namespace
}  // namespace brivel::testing
