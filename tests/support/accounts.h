// The emulated machine's account database, accounts.json in the machine
// directory (README, "The emulated machine"): what tests set up and read back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/test_machine.h"

namespace brivel::testing {

// Writes the accounts: an object from account name to its entry, e.g.
// {"Administrator": {}, "flaky": {"refuse": {"error": 5, "times": 2}}}.
void WriteAccounts(const TestMachine& machine, const nlohmann::json& accounts);

// The password the account database holds for `account` (name as written
// in the file); nothing when the file, the account or its password is absent.
std::optional<std::string> AccountPassword(const TestMachine& machine, const std::string& account);

// The account database's host file.
std::string AccountsFile(const TestMachine& machine);

}  // namespace brivel::testing
