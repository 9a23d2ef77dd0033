// The agent's own restarts of the machine, counted across boots so that no
// list, failure record or metadata value can restart it in a loop.
#pragma once

#include <string_view>

namespace brivel::plugin {

// Restarts the agent may make in a row; the next request is held back.
inline constexpr int kMaxRestartsInARow = 3;
// The count, in the program directory.
inline constexpr std::string_view kRestartCountFile = "RESTART_COUNT";
// The report category of a held-back restart.
inline constexpr std::string_view kRebootLoopCategory = "reboot_loop_error";

// Whether one more restart is within the count. Reads only.
bool RestartAllowed();

// Counts one more restart (the count is replaced whole before anything
// runs) and runs the shutdown command. Returns false, with the error
// record and the report line, when the count is reached or cannot be
// written: then nothing ran and the count stays as it was. Returns false
// with an error record when the shutdown command failed: the count is put
// back to what it was.
bool GuardedRestart();

// After a boot run in which nothing asked for a restart: the count starts
// again from zero.
void ResetRestartCount();

}  // namespace brivel::plugin
