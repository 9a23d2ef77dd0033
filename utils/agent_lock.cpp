#include "utils/agent_lock.h"

#include <algorithm>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"

namespace brivel::utils {
namespace {

// Often enough that a queue call is not kept long after a holder ends.
constexpr std::chrono::milliseconds kRetryEvery{100};

bool HeldElsewhere(const Error& err) { return err.system_code() == win_error::kSharingViolation; }

}  // namespace

std::string AgentLockPath(std::string_view program_dir) {
  return (platform::WinPath(program_dir) / kAgentLockFile).Clean().str();
}

Result<platform::FileLock> TryLockAgent(std::string_view program_dir) {
  return platform::FileLock::TryAcquire(AgentLockPath(program_dir));
}

Result<platform::FileLock> LockAgent(std::string_view program_dir, std::chrono::milliseconds wait) {
  const std::string path = AgentLockPath(program_dir);
  auto lock = platform::FileLock::TryAcquire(path);
  if (lock.ok() || !HeldElsewhere(lock.error())) return lock;
  log::Info("waiting for the agent lock " + path);
  // Elapsed time, not the wall clock, which a boot may set on the way.
  const platform::SteadyPoint deadline = platform::SteadyNow() + wait;
  for (auto now = platform::SteadyNow(); now < deadline; now = platform::SteadyNow()) {
    // Rounded up: a wait must not end short of its bound.
    platform::Sleep(std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kRetryEvery));
    lock = platform::FileLock::TryAcquire(path);
    if (lock.ok() || !HeldElsewhere(lock.error())) return lock;
  }
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  log::Errorf("the agent lock %s is still held by another run after %lld s", path.c_str(), seconds);
  return lock;
}

}  // namespace brivel::utils
