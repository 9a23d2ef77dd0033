// ConfigCache.json, the runtime configuration an earlier ISO-mode call left
// in the program directory.
#include "config/config.h"
#include "fuzz/fuzz_check.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = config::DecodeConfigCache(fuzz::Text(data, size));
  if (config.ok()) (void)config.value().String();
  return 0;
}
