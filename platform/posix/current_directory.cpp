// The working directory of the emulated process: a Windows path of the
// machine, the system directory until the agent changes it (as for a
// service on Windows). The host process's own directory never changes, so
// the tests that hold the agent in-process keep theirs.
#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "platform/posix/machine.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}
std::optional<std::string>& Current() {
  static std::optional<std::string> dir;
  return dir;
}

}  // namespace

Result<std::string> CurrentDirectory() {
  {
    std::lock_guard lock(Mu());
    if (Current()) return *Current();
  }
  return SystemDirectory();
}

Error SetCurrentDirectory(std::string_view path) {
  auto host = posix::Machine::Get().HostPath(path);
  if (!host.ok()) return host.error();
  struct stat st;
  if (stat(host.value().c_str(), &st) != 0) return posix::PathError(errno, "SetCurrentDirectory", path, host.value());
  if (!S_ISDIR(st.st_mode)) {
    posix::SetLastError(win_error::kDirectory);
    return Error::System(win_error::kDirectory,
                         "SetCurrentDirectory " + std::string(path) + ": " + win_error::SystemMessage(win_error::kDirectory));
  }
  std::lock_guard lock(Mu());
  Current() = std::string(path);
  return Error();
}

}  // namespace brivel::platform
