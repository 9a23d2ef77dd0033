// Time. Every sleep, wait and time limit of the agent goes through here, so
// an emulated machine can shorten them without changing the agent's logic.
#pragma once

#include <chrono>

namespace brivel::platform {

using TimePoint = std::chrono::system_clock::time_point;
// A point of the agent's monotonic clock: only differences mean anything.
using SteadyPoint = std::chrono::steady_clock::time_point;

// The wall clock: what records, file names and backups are stamped with.
// The system (a time service, the hypervisor) may set it at any moment.
TimePoint Now();
// Elapsed agent time that no change of the wall clock moves: every wait
// and deadline of the agent is measured with it.
SteadyPoint SteadyNow();

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
};
LocalTime ToLocalTime(TimePoint t);
// The instant at which the local day of `t` began (local midnight).
TimePoint LocalMidnight(TimePoint t);

// Sleeps for `d` of agent time.
void Sleep(std::chrono::milliseconds d);
// The real duration of a wait of `d` agent time (may be zero).
std::chrono::milliseconds ScaleWait(std::chrono::milliseconds d);
// The real duration of a time limit of `d` agent time; never below one
// second when scaled.
std::chrono::milliseconds ScaleLimit(std::chrono::milliseconds d);

}  // namespace brivel::platform
