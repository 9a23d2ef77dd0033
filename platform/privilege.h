// Token privileges of the agent's own process.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform {

struct Luid {
  uint32_t low = 0;
  int32_t high = 0;
};

inline constexpr uint32_t kSePrivilegeEnabled = 2;

// The process token, opened with TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY.
class ProcessToken {
 public:
  static Result<ProcessToken> OpenCurrent();

  // Adjusts one privilege; attributes 2 enables, 0 disables.
  Error AdjustPrivilege(const Luid& luid, uint32_t attributes);

 private:
  explicit ProcessToken(intptr_t handle) : handle_(handle) {}
  OsHandle<HandleKind::kKernel> handle_;
};

// LookupPrivilegeValueW on the local system. Unknown name: error 1313.
Result<Luid> LookupPrivilegeValue(std::string_view name);

}  // namespace brivel::platform
