// The processor identification instruction, the one raw query the
// hypervisor identification needs.
#pragma once

#include <cstdint>

namespace brivel::cpuid {

// Runs CPUID for `leaf` (sub-leaf 0) and stores the four registers. Cannot
// fail.
void asmCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

}  // namespace brivel::cpuid
