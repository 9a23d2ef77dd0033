// Hidden temporary files for whole-file replacement in the emulated machine.
#pragma once

#include <string>

namespace brivel::platform::posix {

// Creates and opens (O_RDWR | O_CLOEXEC, mode 0600) a hidden temporary file
// ".<name>.tmp-<pid>-XXXXXX" beside host file `target` and stores its path in
// `temp`. First removes the temporaries of `target` that writers which no
// longer run left behind, so a writer killed mid-write leaves nothing for
// long. Returns the descriptor, or -1 with errno set (`temp` is then
// undefined).
int MakeTemporaryBeside(const std::string& target, std::string& temp);

// The writer's process id in the name of a temporary of `name` (a file name
// without directory), or 0 when `entry` is not such a temporary.
long WriterOfTemporary(const std::string& entry, const std::string& name);

}  // namespace brivel::platform::posix
