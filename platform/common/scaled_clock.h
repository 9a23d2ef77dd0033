// Agent time over the real clock, the same for both backends: every sleep,
// wait and time limit is multiplied by the time scale, and agent time runs
// ahead by the part of every sleep that the scale skips, so that waits
// shrink while the agent's view of elapsed time stays whole.
#pragma once

#include <chrono>

#include "platform/clock.h"

namespace brivel::platform {

// Provided by each backend.
// The factor applied to sleeps, waits and limits: 1 is real time, 0 no
// waiting at all.
double TimeScale();
// Agent time minus real time at process start (an emulated machine's
// clockStart, fixed when its machine is loaded).
std::chrono::milliseconds ClockStartOffset();
// How far the wall clock has been set since process start (an emulated
// machine's clock offset file); moves Now() only, never SteadyNow().
std::chrono::milliseconds WallClockShift();
// The backend's monotonic clock in real time.
SteadyPoint RealSteadyNow();

// `d` multiplied by `scale`; `d` itself at scale 1, and at the ends of the
// range when the product lies beyond them.
std::chrono::milliseconds ScaledWait(std::chrono::milliseconds d, double scale);
// A time limit multiplied by `scale`: a scaled one never drops below one
// second, so that an exchange can still complete.
std::chrono::milliseconds ScaledLimit(std::chrono::milliseconds d, double scale);

}  // namespace brivel::platform
