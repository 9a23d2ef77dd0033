#include <gtest/gtest.h>

#include "main/run_test.h"
#include "main/version.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

TEST(RunTest, ReleaseBuildIgnoresTestConfig) {
  ASSERT_STREQ(app::DevelopMode, "release");
  TestMachine m;
  m.WriteFile(kProg + "\\test_config", R"({"plugins":[]})");
  m.Activate();
  app::RunTest();
  // Not even a log record: the test mode returns before anything else.
  EXPECT_FALSE(m.Exists(kProg + "\\log"));
}

}  // namespace
}  // namespace brivel::testing
