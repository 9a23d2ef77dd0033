// Token privileges of the agent's own process.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace brivel::utils {

// Enables (`enable`) or disables one privilege of the process token. Fails
// with "can't open process token: ", "error looking up privilege LUID: " or
// "AdjustTokenPrivileges err: " before the cause, keeping its system number.
// A privilege the account does not hold is not a failure.
Error EnablePrivilege(std::string_view name, bool enable);

}  // namespace brivel::utils
