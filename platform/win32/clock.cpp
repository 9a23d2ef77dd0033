// Real time: the Windows build waits as long as it is asked to. A test
// build may scale its waits as the emulated machine does
// (platform/common/scaled_clock.h).
#include "platform/clock.h"

#include "platform/common/scaled_clock.h"
#include "platform/win32/test_settings.h"
#include "platform/win32/win32_util.h"

namespace brivel::platform {
namespace {

using std::chrono::milliseconds;

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

SYSTEMTIME ToSystemTime(TimePoint t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  auto ticks = static_cast<uint64_t>(us * 10 + kEpochDelta);
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME st{};
  FileTimeToSystemTime(&ft, &st);
  return st;
}

TimePoint FromSystemTime(const SYSTEMTIME& st) {
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::microseconds((ticks - kEpochDelta) / 10)));
}

// Local wall-clock time of `t` with the time-zone rules in force at `t`.
SYSTEMTIME Local(TimePoint t) {
  SYSTEMTIME utc = ToSystemTime(t);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return utc;
  return local;
}

}  // namespace

double TimeScale() { return win32::GetTestSettings().time_scale; }

milliseconds ClockStartOffset() { return milliseconds(0); }

milliseconds WallClockShift() { return milliseconds(0); }

// Milliseconds since the system started, which setting the time of day
// does not move (and 64 bits do not wrap).
SteadyPoint RealSteadyNow() { return SteadyPoint(milliseconds(static_cast<int64_t>(GetTickCount64()))); }

LocalTime ToLocalTime(TimePoint t) {
  SYSTEMTIME l = Local(t);
  return {l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute, l.wSecond};
}

TimePoint LocalMidnight(TimePoint t) {
  SYSTEMTIME midnight = Local(t);
  midnight.wHour = midnight.wMinute = midnight.wSecond = midnight.wMilliseconds = 0;
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &midnight, &utc)) return FromSystemTime(midnight);
  return FromSystemTime(utc);
}

}  // namespace brivel::platform
