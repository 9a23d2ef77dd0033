// Setting a local account's password with net user: the one way the agent
// does it, shared by the password plugin and the fw_cfg step.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "utils/execute_script.h"

namespace brivel::plugin {

// How the account command appears wherever it is shown: never with its
// arguments.
inline constexpr char kShownNetUser[] = "net user ****";

// Refuses a password that net would not take as given: one that starts
// with "/" (a switch), a lone "*" (a prompt), one with a NUL byte (no
// process argument carries it) or one that is not UTF-8 (Windows would set
// another password). The error (87) names `who` and none of the password.
Error CheckNetPassword(std::string_view who, const std::string& password);

// Refuses the account name (the account form) or the password, as above.
Error CheckNetAccount(std::string_view who, const std::string& account, const std::string& password);

// One run of net user <account> <password>, each one argument, no
// interpreter in between. A failure's message begins "net user ****: ".
utils::CommandResult RunNetUser(const std::string& account, const std::string& password);

}  // namespace brivel::plugin
