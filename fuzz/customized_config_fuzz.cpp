// The customised configuration ("customized_config") that switches plugins
// off: its list, once decoded, is what IsPlugDisabled compares against.
#include "fuzz/fuzz_check.h"
#include "plugin/plugin_list.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto disabled = plugin::DecodeDisabledPlugins(fuzz::Text(data, size));
  if (!disabled.ok() || !disabled.value()) return 0;
  plugin::CustomizedConfig config{*disabled.value()};
  for (const auto& name : config.DisabledPlugins) FUZZ_CHECK(config.IsPlugDisabled(name));
  return 0;
}
