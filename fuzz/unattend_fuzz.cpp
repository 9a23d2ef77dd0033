// The sysprep answer file edit: the input is a host name, a NUL, then the
// file's text. Every empty ComputerName element must be gone afterwards.
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugin/cloud/hostname.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::Text(data, size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view name = input.substr(0, nul);
  auto xml = plugin::FillComputerNameElements(std::string(input.substr(nul + 1)), name);
  if (!xml.ok() || name.empty()) return 0;
  for (const char* empty :
       {"<computername></computername>", "<computername/>", "<ComputerName></ComputerName>", "<ComputerName/>"})
    FUZZ_CHECK(xml.value().find(empty) == std::string::npos);
  return 0;
}
