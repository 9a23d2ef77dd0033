/*
 * Keeps the emulated machine's account database as one JSON file, which is written whole and read
 * back one password at a time.
 */
#include "tests/support/accounts.h"

#include <filesystem>
#include <fstream>

namespace brivel::testing {

std::string AccountsFile(const TestMachine& machine) { return machine.root() + "/accounts.json"; }

void WriteAccounts(const TestMachine& machine, const nlohmann::json& accounts) {
  // The stream is a temporary that closes at the semicolon, so the text is in the file before its
  // mode becomes 0600.
  std::ofstream(AccountsFile(machine), std::ios::binary) << accounts.dump(2);
  std::filesystem::permissions(AccountsFile(machine), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
}

std::optional<std::string> AccountPassword(const TestMachine& machine, const std::string& account) {
  if (!std::filesystem::exists(AccountsFile(machine))) return std::nullopt;
  const nlohmann::json store = nlohmann::json::parse(ReadHostFile(AccountsFile(machine)));
  // Both checks come first because operator[] on a const json must not be given an absent key.
  if (!store.contains(account) || !store[account].contains("password")) return std::nullopt;
  return store[account]["password"].get<std::string>();
}

}  // namespace brivel::testing
