// The local accounts of the running system.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::platform {

// Sets the password of the local account `account` through the account API
// (NetUserSetInfo, level 1003, on this computer): no process is started, so
// the password is on no command line. The copies made on the way are wiped.
// Errors carry the API's number: 2221 no such account, 2245 refused by the
// password policy, 5 access denied, 87 a name or password the API cannot
// carry (a NUL byte). The message names the account, never the password.
Error SetAccountPassword(const std::string& account, std::string_view password);

}  // namespace brivel::platform
