// An exclusive lock held through an open file. The file system keeps it, not
// a named kernel object that someone else could create first; the system
// releases it when the holder closes it or ends, however it ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform {

// Move-only; the lock goes with the object.
class FileLock {
 public:
  // Opens `path`, creating an empty file when absent, and holds it
  // exclusively (Windows: a handle that shares nothing; the emulated machine:
  // flock of the host file). Does not wait: a lock held by any other holder,
  // in this process too, is 32 (ERROR_SHARING_VIOLATION); a missing
  // directory is 3.
  static Result<FileLock> TryAcquire(std::string_view path);

  void Release() { handle_.reset(); }
  bool held() const { return handle_.is_valid(); }

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  OsHandle<HandleKind::kFile> handle_;
};

}  // namespace brivel::platform
