/*
 * Checks how the hypervisor id is worked out from CPUID leaves. The table test passes in a fake
 * processor that serves canned leaves and logs each leaf requested, so both the answer and the
 * exact sequence of reads are compared. The last test goes through the test machine's own
 * processor instead, to show that the default path and the raw cpuid call see the configured
 * signature.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "cpuid/cpuid.h"
#include "tests/support/test_machine.h"
#include "utils/cpuid.h"

namespace brivel::utils {
namespace {

using platform::CpuidRegisters;

// Copies the bytes as they lie in memory, so on a little-endian host the first character lands in
// the low byte, as CPUID returns it.
uint32_t Reg(const char* four) {
  uint32_t v = 0;
  std::memcpy(&v, four, 4);
  return v;
}

// A leaf whose EBX, ECX, EDX carry a 12-byte signature.
CpuidRegisters Signature(uint32_t eax, const char (&sig)[13]) {
  return {eax, Reg(sig), Reg(sig + 4), Reg(sig + 8)};
}

// The explicit length keeps the three trailing NULs; built from the literal alone, the string
// would stop at nine characters and never equal the id.
const std::string kKvm("KVMKVMKVM\0\0\0", 12);

struct Processor {
  std::map<uint32_t, CpuidRegisters> leaves;  // absent leaves read as zero
  std::vector<uint32_t> asked;
  CpuidRegisters operator()(uint32_t leaf) {
    asked.push_back(leaf);
    auto it = leaves.find(leaf);
    return it == leaves.end() ? CpuidRegisters{} : it->second;
  }
};

// A match at 0x40000000 gives the bare 12-byte signature, while a match found by the scan gives 16
// bytes, EAX first: 0x40000101 becomes 01 01 00 40. The scan steps by 0x100 and includes its end,
// so a maximum of 0x100 still reads 0x40000100, whereas 0x2FF stops after 0x40000200 and leaves
// the KVM leaf at 0x40000300 unread.
TEST(GetHyperVisorVendorId, FromCpuidLeaves) {
  struct Case {
    const char* name;
    std::map<uint32_t, CpuidRegisters> leaves;
    std::string id;
    std::vector<uint32_t> asked;
  } cases[] = {
      {"KVM", {{0x40000000, Signature(0x40000001, "KVMKVMKVM\0\0\0")}}, kKvm, {0x40000000}},
      {"Xen", {{0x40000000, Signature(0x40000005, "XenVMMXenVMM")}}, "XenVMMXenVMM", {0x40000000}},
      {"Hyper-V interface in front of KVM, conforming: KVM's leaf is not read",
       {{0x40000000, Signature(0x4000000B, "Microsoft Hv")}, {0x40000100, Signature(0x40000101, "KVMKVMKVM\0\0\0")}},
       "ZorvikKVM",
       {0x40000000}},
      {"Hyper-V with a maximum below 0x40000000: KVM found at 0x40000100",
       {{0x40000000, Signature(0x100, "Microsoft Hv")}, {0x40000100, Signature(0x40000101, "KVMKVMKVM\0\0\0")}},
       std::string("\x01\x01\x00\x40", 4) + kKvm,
       {0x40000000, 0x40000100}},
      {"scan stops at the first match",
       {{0x40000000, Signature(0x300, "Microsoft Hv")}, {0x40000200, Signature(0, "XenVMMXenVMM")},
        {0x40000300, Signature(0, "KVMKVMKVM\0\0\0")}},
       std::string(4, '\0') + "XenVMMXenVMM",
       {0x40000000, 0x40000100, 0x40000200}},
      {"scan ends at 0x40000000 + maximum",
       {{0x40000000, Signature(0x2FF, "Microsoft Hv")}, {0x40000300, Signature(0, "KVMKVMKVM\0\0\0")}},
       "ZorvikKVM",
       {0x40000000, 0x40000100, 0x40000200}},
      {"VMware", {{0x40000000, Signature(0x40000010, "VMwareVMware")}}, "ZorvikKVM", {0x40000000}},
      {"physical machine", {}, "ZorvikKVM", {0x40000000}},
  };
  for (auto& c : cases) {
    // Passed by reference below, so that the reads are logged in this object and not in a copy of
    // it.
    Processor cpu{c.leaves, {}};
    EXPECT_EQ(GetHyperVisorVendorId(std::ref(cpu)), c.id) << c.name;
    EXPECT_EQ(cpu.asked, c.asked) << c.name;
  }
}

TEST(GetHyperVisorVendorId, ReadsTheMachinesProcessor) {
  struct Case {
    std::string signature;
    std::string id;
  } cases[] = {{kKvm, kKvm}, {"Microsoft Hv", "ZorvikKVM"}};
  for (const auto& c : cases) {
    testing::TestMachine machine;
    machine.settings()["hypervisorSignature"] = c.signature;
    machine.Activate();
    EXPECT_EQ(GetHyperVisorVendorId(), c.id) << c.signature;

    // EBX holds characters 0 to 3 of the signature and EDX characters 8 to 11.
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    cpuid::asmCpuid(0x40000000, &eax, &ebx, &ecx, &edx);
    EXPECT_EQ(ebx, Reg(c.signature.data()));
    EXPECT_EQ(edx, Reg(c.signature.data() + 8));
  }
}

}  // namespace
}  // namespace brivel::utils
