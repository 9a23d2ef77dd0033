// Token privileges of the agent's own process.
#include "platform/privilege.h"

#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"

namespace brivel::platform {

// Opens the process's own token and switches single privileges in it. LookupPrivilegeValue turns a
// name into the Luid that AdjustPrivilege takes, and OpenCurrent asks for just the adjust and
// query rights this needs.
Result<ProcessToken> ProcessToken::OpenCurrent() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return win32::LastError("OpenProcessToken");
  }
  return ProcessToken(reinterpret_cast<intptr_t>(token));
}

// Changes one privilege and leaves the others alone. The previous state is not fetched, so a
// caller that wants it back must set it itself.
Error ProcessToken::AdjustPrivilege(const Luid& luid, uint32_t attributes) {
  if (!handle_.is_valid()) return win32::SystemError(win_error::kInvalidHandle, "AdjustTokenPrivileges");
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid.LowPart = luid.low;
  tp.Privileges[0].Luid.HighPart = luid.high;
  tp.Privileges[0].Attributes = attributes;
  // A privilege the account lacks is not assigned, and that is no failure.
  if (!AdjustTokenPrivileges(reinterpret_cast<HANDLE>(handle_.get()), FALSE, &tp, 0, nullptr, nullptr)) {
    return win32::LastError("AdjustTokenPrivileges");
  }
  return {};
}

// The null system name means this machine.
Result<Luid> LookupPrivilegeValue(std::string_view name) {
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, win32::Wide(name).c_str(), &luid)) {
    return win32::LastError("LookupPrivilegeValue", name);
  }
  return Luid{luid.LowPart, luid.HighPart};
}

}  // namespace brivel::platform
