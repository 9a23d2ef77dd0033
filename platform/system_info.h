// Facts about the running system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace brivel::platform {

// GetSystemDirectoryW, e.g. "C:\Windows\system32".
Result<std::string> SystemDirectory();
// GetSystemDefaultLCID; 1033 when unknown.
uint32_t SystemDefaultLcid();
// The physical DNS host name of the computer.
Result<std::string> PhysicalDnsHostName();

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
// The processor identification instruction for `leaf`.
CpuidRegisters Cpuid(uint32_t leaf);

uint32_t ProcessId();
// The calling thread's last system error (GetLastError).
uint32_t LastSystemError();

// "host:port" that stands for the built-in metadata address; only an
// emulated machine or a Windows test build has one.
std::optional<std::string> MetadataServerOverride();

// The absolute Windows path of the directory that holds the running
// executable; empty when it cannot be determined.
std::string ProgramDirectory();

}  // namespace brivel::platform

namespace brivel::platform {
// Called first by the entry point: an emulated machine stops the process here
// with a clear message when BRIVEL_MACHINE is missing.
void InitializeProcess();
}  // namespace brivel::platform
