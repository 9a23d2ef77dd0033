#include "platform/common/scaled_clock.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

#include "platform/clock.h"

namespace brivel::platform {
namespace {

using std::chrono::milliseconds;

// What the scale has taken off the process's sleeps so far.
std::atomic<int64_t>& SkippedMs() {
  static std::atomic<int64_t> skipped{0};
  return skipped;
}

}  // namespace

milliseconds ScaledWait(milliseconds d, double scale) {
  if (scale == 1.0) return d;
  const double scaled = static_cast<double>(d.count()) * scale;
  if (scaled >= static_cast<double>(std::numeric_limits<int64_t>::max())) return milliseconds::max();
  if (scaled <= static_cast<double>(std::numeric_limits<int64_t>::min())) return milliseconds::min();
  return milliseconds(static_cast<int64_t>(scaled));
}

milliseconds ScaledLimit(milliseconds d, double scale) {
  if (scale == 1.0) return d;
  const milliseconds scaled = ScaledWait(d, scale);
  return scaled < std::chrono::seconds(1) ? milliseconds(1000) : scaled;
}

TimePoint Now() {
  return std::chrono::system_clock::now() + ClockStartOffset() + WallClockShift() + milliseconds(SkippedMs().load());
}

SteadyPoint SteadyNow() { return RealSteadyNow() + milliseconds(SkippedMs().load()); }

milliseconds ScaleWait(milliseconds d) { return ScaledWait(d, TimeScale()); }

milliseconds ScaleLimit(milliseconds d) { return ScaledLimit(d, TimeScale()); }

// A sleep the scale lengthens moves agent time by its real length: agent
// time never runs backwards.
void Sleep(milliseconds d) {
  const milliseconds real = ScaleWait(d);
  if (real < d) SkippedMs() += (d - real).count();
  if (real.count() > 0) std::this_thread::sleep_for(real);
}

}  // namespace brivel::platform
