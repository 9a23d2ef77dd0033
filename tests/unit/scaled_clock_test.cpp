// The time scale's arithmetic, shared by both builds: what a wait and a time
// limit of agent time last in real time.
#include "platform/common/scaled_clock.h"

#include <gtest/gtest.h>

namespace brivel::platform {
namespace {

using std::chrono::milliseconds;

TEST(ScaledClock, WaitsShrinkAndLimitsKeepOneSecond) {
  const struct {
    milliseconds agent;
    double scale;
    milliseconds wait;
    milliseconds limit;
  } cases[] = {
      {milliseconds(5000), 1.0, milliseconds(5000), milliseconds(5000)},
      {milliseconds(300), 1.0, milliseconds(300), milliseconds(300)},  // real time keeps short limits
      {milliseconds(5000), 0.0, milliseconds(0), milliseconds(1000)},
      {milliseconds(300000), 0.01, milliseconds(3000), milliseconds(3000)},
      {milliseconds(5000), 0.01, milliseconds(50), milliseconds(1000)},
      {milliseconds(1001), 0.5, milliseconds(500), milliseconds(1000)},
      {milliseconds(1500), 2.0, milliseconds(3000), milliseconds(3000)},
      {milliseconds(0), 0.5, milliseconds(0), milliseconds(1000)},
      {milliseconds::max(), 1.0, milliseconds::max(), milliseconds::max()},
      {milliseconds::max(), 4.0, milliseconds::max(), milliseconds::max()},
      {milliseconds::max() / 2, 0.0, milliseconds(0), milliseconds(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.agent.count()) + " ms at " + std::to_string(c.scale));
    EXPECT_EQ(ScaledWait(c.agent, c.scale).count(), c.wait.count());
    EXPECT_EQ(ScaledLimit(c.agent, c.scale).count(), c.limit.count());
  }
}

}  // namespace
}  // namespace brivel::platform
