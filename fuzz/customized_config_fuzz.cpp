// The customised configuration ("customized_config") that switches plugins
// off.
#include "fuzz/fuzz_check.h"
#include "plugin/framework/plugin_list.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Discard(plugin::DecodeDisabledPlugins(fuzz::Text(data, size)));
  return 0;
}
