// The agent lock: one run at a time over a program directory's lists and
// records. A boot run holds it from its start to its end; an ISO-mode call
// holds the lock of the guest's program directory around each change it
// makes to a list there.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_lock.h"

namespace brivel::utils {

inline constexpr char kAgentLockFile[] = "brivel.lock";
// How long an ISO-mode call waits for a run that holds the lock.
inline constexpr std::chrono::milliseconds kAgentLockWait = std::chrono::seconds(60);

std::string AgentLockPath(std::string_view program_dir);

// Takes the lock of `program_dir` at once; 32 when another run holds it.
Result<platform::FileLock> TryLockAgent(std::string_view program_dir);

// Takes the lock of `program_dir`, waiting up to `wait` of agent time for a
// holder to let it go; 32 when it is still held then. Other errors (a
// missing directory) end the wait at once.
Result<platform::FileLock> LockAgent(std::string_view program_dir, std::chrono::milliseconds wait = kAgentLockWait);

}  // namespace brivel::utils
