// The agent's lock on Windows: the file opened with no sharing at all. The
// handle is not inheritable, so the tools the holder starts do not keep it.
#include "platform/file_lock.h"

#include "platform/win32/win32_util.h"

namespace brivel::platform {

Result<FileLock> FileLock::TryAcquire(std::string_view path) {
  if (win32::HasNul(path)) return win32::NulInPath("lock");
  HANDLE h = CreateFileW(win32::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, /*dwShareMode=*/0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastError("lock", path);
  return FileLock(reinterpret_cast<intptr_t>(h));
}

}  // namespace brivel::platform
