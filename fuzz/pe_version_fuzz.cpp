// PE images whose version the agent reads (drivers, its own new copy): the
// version resource is found in the image and its fixed part decoded.
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/common/pe_version.h"
#include "utils/winversion.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> image(data, size);
  auto range = platform::FindVersionResource(image);
  if (!range) return 0;
  FUZZ_CHECK(range->offset <= size && range->size <= size - range->offset);
  std::vector<uint8_t> block(data + range->offset, data + range->offset + range->size);
  Discard(utils::VerQueryValueRoot(block));
  return 0;
}
