// A deterministic kill point of the emulated machine: tests end the agent
// after a chosen file-changing step, as a power cut would, to sweep every
// step of a boot. Internal to the posix backend.
#pragma once

#include <string_view>

namespace brivel::platform::posix {

// Counts one file-changing step of this process (`what`: "write", "rename"
// or "remove", on `path`; a rename also names its target `to`). When
// machine.json's killAfterFileStep names this step, writes one line naming
// it to standard error and ends the process with SIGKILL: nothing after the
// step runs, no destructor, no flush.
void FileStepDone(std::string_view what, std::string_view path, std::string_view to = {});

}  // namespace brivel::platform::posix
