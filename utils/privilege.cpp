/*
 * Switches one privilege of the process token: opens the token, resolves the name to a LUID, then
 * adjusts it, stopping at the first failure.
 */
#include "utils/privilege.h"

#include "platform/privilege.h"

namespace brivel::utils {

Error EnablePrivilege(std::string_view name, bool enable) {
  auto token = platform::ProcessToken::OpenCurrent();
  if (!token.ok()) return token.error().Wrap("can't open process token: ");
  auto luid = platform::LookupPrivilegeValue(name);
  if (!luid.ok()) return luid.error().Wrap("error looking up privilege LUID: ");
  // Zero attributes disable the privilege but leave it in the token.
  uint32_t attributes = enable ? platform::kSePrivilegeEnabled : 0;
  if (auto err = token.value().AdjustPrivilege(luid.value(), attributes))
    return err.Wrap("AdjustTokenPrivileges err: ");
  return Error();
}

}  // namespace brivel::utils
