// The agent keeps its runtime configuration, the customised configuration,
// the restart flag and two seams in process-wide variables. In-process tests
// share one process, so each test starts from a clean state.
#pragma once

#include <gtest/gtest.h>

namespace brivel::testing {

// The state a fresh agent process starts with.
void ResetProcessState();

// Resets before every test and after it, so that neither a test's settings
// nor a seam it left set reach the next one.
class ProcessStateReset : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { ResetProcessState(); }
  void OnTestEnd(const ::testing::TestInfo&) override { ResetProcessState(); }
};

}  // namespace brivel::testing
