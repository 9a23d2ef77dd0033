// Privileges of the emulated machine: the process holds them all, so the
// token opens and adjusts without fuss; names still resolve to the LUIDs
// Windows gives them, and unknown names fail as they do there.
#include "platform/privilege.h"

#include <array>
#include <cctype>

#include "platform/ascii.h"
#include "platform/posix/machine.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

// Pairs a name with the low half of its LUID; the high half is zero for the entries here.
struct Privilege {
  const char* name;
  uint32_t luid;
};

// Searched in both directions: by name in LookupPrivilegeValue and by number in KnownLuid. The
// array size must grow with the list; a size larger than the list would add entries with a null
// name and LUID 0.
constexpr std::array<Privilege, 35> kPrivileges = {{
    {"SeCreateTokenPrivilege", 2},
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeUndockPrivilege", 25},
    {"SeSyncAgentPrivilege", 26},
    {"SeEnableDelegationPrivilege", 27},
    {"SeManageVolumePrivilege", 28},
    {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},
    {"SeTrustedCredManAccessPrivilege", 31},
    {"SeRelabelPrivilege", 32},
    {"SeIncreaseWorkingSetPrivilege", 33},
    {"SeTimeZonePrivilege", 34},
    {"SeCreateSymbolicLinkPrivilege", 35},
    {"SeDelegateSessionUserImpersonatePrivilege", 36},
}};

// This flag and the next serve only to recognize valid attributes in AdjustPrivilege.
constexpr uint32_t kSePrivilegeEnabledByDefault = 1;
constexpr uint32_t kSePrivilegeRemoved = 4;
// A stand-in for the token handle; the emulated process has one token.
constexpr intptr_t kTokenHandle = 1;

// Accepts just the values that LookupPrivilegeValue can return, so a LUID obtained there passes.
bool KnownLuid(const Luid& luid) {
  if (luid.high != 0) return false;
  for (const auto& p : kPrivileges) {
    if (p.luid == luid.low) return true;
  }
  return false;
}

// Records the code for LastErrorOfThread as well, so both ways of reading the failure agree.
Error SystemError(uint32_t code, const char* text) {
  posix::SetLastError(code);
  return Error::System(code, text);
}

}  // namespace

Result<ProcessToken> ProcessToken::OpenCurrent() { return ProcessToken(kTokenHandle); }

// Checks its arguments and stores nothing: enabling, disabling and removing a known privilege all
// succeed alike, and a later call does not see an earlier one.
Error ProcessToken::AdjustPrivilege(const Luid& luid, uint32_t attributes) {
  if (!handle_.is_valid()) return SystemError(win_error::kInvalidHandle, "The handle is invalid.");
  constexpr uint32_t kKnown = kSePrivilegeEnabledByDefault | kSePrivilegeEnabled | kSePrivilegeRemoved;
  // A single bit outside the known flags is enough to refuse the call, even for a known LUID.
  if ((attributes & ~kKnown) != 0 || !KnownLuid(luid))
    return SystemError(win_error::kInvalidParameter, "The parameter is incorrect.");
  return Error();
}

Result<Luid> LookupPrivilegeValue(std::string_view name) {
  for (const auto& p : kPrivileges) {
    // Case is ignored, so "sebackupprivilege" gives low 17 and high 0.
    if (EqualsIgnoreCase(p.name, name)) return Luid{p.luid, 0};
  }
  return SystemError(win_error::kNoSuchPrivilege, "A specified privilege does not exist.");
}

}  // namespace brivel::platform
