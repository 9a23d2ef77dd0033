// The agent's lock in the emulated machine: flock of the host file. Opened
// close-on-exec, so the tools the holder starts do not keep it after it ends.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/machine.h"
#include "platform/win_errors.h"

namespace brivel::platform {

Result<FileLock> FileLock::TryAcquire(std::string_view path) {
  auto host = posix::Machine::Get().HostPath(path);
  if (!host.ok()) return host.error();
  // Owned by the FileLock once locked; closed here on every other way out.
  FileLock lock(::open(host.value().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.held()) return posix::PathError(errno, "open lock", path, host.value());
  while (::flock(static_cast<int>(lock.handle_.get()), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      posix::SetLastError(win_error::kSharingViolation);
      return Error::System(win_error::kSharingViolation,
                           "lock " + std::string(path) + ": " + win_error::SystemMessage(win_error::kSharingViolation));
    }
    if (errno != EINTR) return posix::ErrnoError(errno, "lock", path);
  }
  return lock;
}

}  // namespace brivel::platform
