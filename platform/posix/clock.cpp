// Agent time in the emulated machine: real time, shifted to the machine's
// clockStart, and advanced by the part of every sleep that timeScale skips,
// so waits shrink while the agent's view of elapsed time stays whole.
#include "platform/clock.h"

#include <atomic>
#include <ctime>
#include <thread>

#include "platform/posix/machine.h"

namespace brivel::platform {
namespace {

using std::chrono::milliseconds;

std::atomic<int64_t>& SkippedMs() {
  static std::atomic<int64_t> skipped{0};
  return skipped;
}

int64_t StartOffsetMs() {
  static const int64_t offset = [] {
    const auto& s = posix::Machine::Get().settings();
    if (!s.clock_start_ms) return int64_t{0};
    auto real = std::chrono::duration_cast<milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return *s.clock_start_ms - real;
  }();
  return offset;
}

double Scale() { return posix::Machine::Get().settings().time_scale; }

}  // namespace

TimePoint Now() {
  return std::chrono::system_clock::now() + milliseconds(StartOffsetMs() + SkippedMs().load());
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

milliseconds ScaleWait(milliseconds d) {
  return milliseconds(static_cast<int64_t>(static_cast<double>(d.count()) * Scale()));
}

milliseconds ScaleLimit(milliseconds d) {
  double s = Scale();
  if (s == 1.0) return d;
  auto scaled = ScaleWait(d);
  return scaled < std::chrono::seconds(1) ? milliseconds(1000) : scaled;
}

void Sleep(milliseconds d) {
  auto real = ScaleWait(d);
  SkippedMs() += (d - real).count();
  if (real.count() > 0) std::this_thread::sleep_for(real);
}

}  // namespace brivel::platform
