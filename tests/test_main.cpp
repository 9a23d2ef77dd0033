// The main of the posix test programs: every test starts from the agent's
// initial process-wide state.
#include <gtest/gtest.h>

#include "tests/support/process_state.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest owns and deletes the listener
  ::testing::UnitTest::GetInstance()->listeners().Append(new brivel::testing::ProcessStateReset);
  return RUN_ALL_TESTS();
}
