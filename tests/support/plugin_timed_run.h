// Runs a plugin's Execute in an emulated machine with timeScale 0 and tells
// how much agent time its waits took: the agent clock runs ahead of the
// real one by every wait it skipped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "plugin/framework/plugin.h"

namespace brivel::plugin {

struct TimedRun {
  Error error;
  std::chrono::milliseconds waited{0};
};

inline TimedRun ExecuteTimed(IPlugin& plugin) {
  auto ahead = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(platform::Now() - std::chrono::system_clock::now());
  };
  auto before = ahead();
  Error err = plugin.Execute();
  return {err, ahead() - before};
}

// Waits are whole seconds, and the two clocks are read microseconds apart,
// so a quarter second tells one count of seconds from the next.
inline void ExpectWaited(const TimedRun& run, int seconds, const std::string& what = "") {
  EXPECT_NEAR(static_cast<double>(run.waited.count()), seconds * 1000.0, 250.0) << what;
}

}  // namespace brivel::plugin
