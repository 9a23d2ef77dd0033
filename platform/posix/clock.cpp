// Agent time in the emulated machine: real time shifted to the machine's
// clockStart, scaled by its timeScale (platform/common/scaled_clock.h).
#include "platform/clock.h"

#include <ctime>

#include "platform/common/scaled_clock.h"
#include "platform/posix/machine.h"

namespace brivel::platform {
namespace {

using std::chrono::milliseconds;

}  // namespace

double TimeScale() { return posix::Machine::Get().settings().time_scale; }

milliseconds ClockStartOffset() {
  static const milliseconds offset = [] {
    const auto& s = posix::Machine::Get().settings();
    if (!s.clock_start_ms) return milliseconds(0);
    auto real = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return milliseconds(*s.clock_start_ms) - real;
  }();
  return offset;
}

LocalTime ToLocalTime(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

TimePoint LocalMidnight(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace brivel::platform
