// The emulated machine every target runs in: the agent's code reaches the
// machine for its log and its registry, and must not reach the host's.
#pragma once

#include <string>

namespace brivel::fuzz {

// The host directory of the machine, made under TMPDIR before the first
// input (LLVMFuzzerInitialize). Drive C: is drives/c; the clock stands at
// 2026-12-15 and log records go to /dev/null.
const std::string& ScratchMachineRoot();

}  // namespace brivel::fuzz
