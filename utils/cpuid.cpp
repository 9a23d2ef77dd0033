/*
 * Reads the hypervisor signature out of CPUID registers and falls back to a fixed name when it
 * finds neither KVM nor Xen. The query is passed in, so the search can run on register values from
 * any source; the overload without arguments supplies the real processor.
 */
#include "utils/cpuid.h"


#include "cpuid/cpuid.h"

namespace brivel::utils {
namespace {

constexpr uint32_t kHypervisorLeaf = 0x40000000;
constexpr uint32_t kLeafStep = 0x100;

void AppendRegister(std::string& out, uint32_t reg) {
  // Lowest byte first, as CPUID packs its text: 0x4B4D564B becomes "KVMK".
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((reg >> (8 * i)) & 0xFF));
}

bool NamesKvmOrXen(const std::string& signature) {
  return signature.find("KVM") != std::string::npos || signature.find("Xen") != std::string::npos;
}

}  // namespace

std::string GetHyperVisorVendorId(const CpuidQuery& query) {
  platform::CpuidRegisters r = query(kHypervisorLeaf);
  const uint32_t max = r.eax;
  std::string signature;
  AppendRegister(signature, r.ebx);
  AppendRegister(signature, r.ecx);
  AppendRegister(signature, r.edx);
  // A non-conforming maximum is read as an offset; the sum stays below 2^31.
  if (!NamesKvmOrXen(signature) && max < kHypervisorLeaf) {
    // With a maximum of 0x200 this asks leaves 0x40000100 and 0x40000200; below 0x100 it asks
    // none.
    for (uint32_t leaf = kHypervisorLeaf + kLeafStep; leaf <= kHypervisorLeaf + max; leaf += kLeafStep) {
      r = query(leaf);
      signature.clear();
      AppendRegister(signature, r.eax);
      AppendRegister(signature, r.ebx);
      AppendRegister(signature, r.ecx);
      AppendRegister(signature, r.edx);
      if (NamesKvmOrXen(signature)) break;
    }
  }
  // Tested again because the loop may also end with the text of a last leaf that names neither.
  return NamesKvmOrXen(signature) ? signature : kZorvikKvm;
}

std::string GetHyperVisorVendorId() {
  return GetHyperVisorVendorId([](uint32_t leaf) {
    platform::CpuidRegisters r;
    cpuid::asmCpuid(leaf, &r.eax, &r.ebx, &r.ecx, &r.edx);
    return r;
  });
}

}  // namespace brivel::utils
