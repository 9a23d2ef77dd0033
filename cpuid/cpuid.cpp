/*
 * Copies the platform layer's CPUID result into the caller's four pointers, which must not be
 * null.
 */
#include "cpuid/cpuid.h"

#include "platform/system_info.h"

namespace brivel::cpuid {

void asmCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  platform::CpuidRegisters r = platform::Cpuid(leaf);
  *eax = r.eax;
  *ebx = r.ebx;
  *ecx = r.ecx;
  *edx = r.edx;
}

}  // namespace brivel::cpuid
