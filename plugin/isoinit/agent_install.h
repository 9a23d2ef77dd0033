// The agent's installation in the offline guest: where its files go, which
// agent generation the guest holds, the guest's agent service, and whether a
// call must be handed to the older agent copy.
#pragma once

#include <string>
#include <string_view>

#include "config/paths.h"
#include "platform/error.h"

namespace brivel::plugin {

// The older agent copy beside the running agent.
inline constexpr char kOldBrivelExe[] = "brivel_old.exe";

// The guest's "L:\ProgramData\zorvik" and its "brivel" data directory for the
// guest letter of the configuration. Fails with "<who> invalid drive letter:
// <letter>" when the configured letter is not one.
Result<std::string> GuestZorvikDir(std::string_view who);
Result<std::string> GuestDataDir(std::string_view who);

// The guest's data directory holds brivel.exe but no brivel_new.exe (an
// older agent generation). False when the guest letter is not a letter.
bool isBrivelInVMCppVersion();

// The ISO's brivel_new.exe carries a strictly higher file version than the
// guest's; a version that cannot be read counts as 0.0.0.0. Logs both.
bool isBrivelNeedCopy();

// The guest release or the hypervisor needs the older agent copy.
bool ShouldForwardToOldbrivel();

// Registers the service "brivel" with `imagePath` in the guest's offline
// SYSTEM hive, replacing an earlier registration. Returns the mount error or
// the registration's error; the hive is unmounted on every way out.
Error ModifyBrivelPath(std::string_view imagePath);

}  // namespace brivel::plugin
