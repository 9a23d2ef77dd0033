// Hidden temporary files for whole-file replacement in the emulated machine.
#pragma once

#include <string>

namespace brivel::platform::posix {

// Creates and opens (O_RDWR | O_CLOEXEC, mode 0600) a hidden temporary file
// ".<name>.tmp-<pid>-XXXXXX" beside host file `target` and stores its path in
// `temp`. First removes the temporaries in that directory that writers which
// no longer run left behind (of any file: a killed writer's file may have a
// name nobody writes again), so a writer killed mid-write leaves nothing for
// long. Returns the descriptor, or -1 with errno set (`temp` is then
// undefined).
int MakeTemporaryBeside(const std::string& target, std::string& temp);

// Removes the temporaries in host directory `dir` whose writers no longer
// run.
void RemoveLeftovers(const std::string& dir);

// The writer's process id in the name `entry` of a temporary
// (".<name>.tmp-<pid>-XXXXXX"), or 0 when `entry` is not one.
long WriterOfTemporary(const std::string& entry);

}  // namespace brivel::platform::posix
