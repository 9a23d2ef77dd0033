// Agent time in the emulated machine: real time shifted to the machine's
// clockStart, scaled by its timeScale (platform/common/scaled_clock.h); the
// wall clock can be set mid-run through the clock offset file.
#include "platform/clock.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/common/scaled_clock.h"
#include "platform/posix/machine.h"

namespace brivel::platform {
namespace {

using std::chrono::milliseconds;

}  // namespace

double TimeScale() { return posix::Machine::Get().settings().time_scale; }

// Read at every reading of the wall clock, so that a test moves it while
// the agent runs. A missing file or one that is not a whole number of
// seconds is no shift.
milliseconds WallClockShift() {
  const auto& machine = posix::Machine::Get();
  const auto& file = machine.settings().clock_offset_file;
  if (!file) return milliseconds(0);
  std::FILE* in = std::fopen(machine.MachineFile(*file).c_str(), "rb");
  if (in == nullptr) return milliseconds(0);
  char text[32];
  const size_t n = std::fread(text, 1, sizeof text, in);
  std::fclose(in);
  size_t end = n;
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
  long long seconds = 0;
  auto [at, ec] = std::from_chars(text, text + end, seconds);
  if (ec != std::errc() || at != text + end || end == 0 || end == sizeof text) return milliseconds(0);
  constexpr long long kCentury = 100LL * 366 * 24 * 3600;
  if (seconds > kCentury || seconds < -kCentury) return milliseconds(0);
  return std::chrono::seconds(seconds);
}

SteadyPoint RealSteadyNow() { return std::chrono::steady_clock::now(); }

// Per machine, not per process: in-process tests load one machine after
// another.
milliseconds ClockStartOffset() { return milliseconds(posix::Machine::Get().settings().clock_start_offset_ms); }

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
