// Setting a local account's password: the one rule for which passwords are
// taken and the one way the agent sets them, shared by the password plugin,
// the fw_cfg step and the ISO-mode calls that queue a password.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::plugin {

// The category of every report line about a password.
inline constexpr char kPasswordCategory[] = "config_passwd_error";

// Takes a password that is well-formed UTF-8, not empty and free of control
// characters (U+0000-U+001F, U+007F-U+009F): an empty one would open the
// account to anyone, and one with a line break or another control character
// cannot be typed at a logon screen. A leading "/" or "*" is fine: nothing
// parses the password. The error (87) names `who` and why, never the
// password.
Error CheckPassword(std::string_view who, std::string_view password);

// CheckPassword, then the account name in the account form.
Error CheckAccount(std::string_view who, const std::string& account, std::string_view password);

// Sets the password of `account` through the account API: no process is
// started, so the password is on no command line. The error names the
// account and the API's number, never the password.
Error SetAccountPassword(const std::string& account, std::string_view password);

}  // namespace brivel::plugin
