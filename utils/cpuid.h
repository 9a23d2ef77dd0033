// Which hypervisor the machine runs on, from the processor's hypervisor
// information leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/system_info.h"

namespace brivel::utils {

// The identifier the cloud's own hypervisor stands for.
inline constexpr const char* kZorvikKvm = "ZorvikKVM";

using CpuidQuery = std::function<platform::CpuidRegisters(uint32_t leaf)>;

// The vendor signature when it names KVM or Xen: the 12 bytes of EBX, ECX,
// EDX of leaf 0x40000000, or, for a hypervisor whose leaf 0x40000000
// reports a maximum below 0x40000000, the 16 bytes of EAX..EDX of the first
// further leaf (0x40000100, 0x40000200, ... up to 0x40000000 + maximum) that
// names one. Otherwise "ZorvikKVM". Cannot fail.
std::string GetHyperVisorVendorId(const CpuidQuery& query);

// The same for this machine's processor.
std::string GetHyperVisorVendorId();

}  // namespace brivel::utils
