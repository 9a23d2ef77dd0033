// Plugin list files (PRE_Main, FAILED_PLUGIN...) and single records: a list
// that decodes is written back and must decode to the same records.
#include "fuzz/fuzz_check.h"
#include "plugin/framework/plugin.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  Discard(plugin::DecodePlugin(text));
  auto list = plugin::DecodePluginList(text);
  if (!list.ok()) return 0;
  auto again = plugin::DecodePluginList(plugin::EncodePluginList(list.value()));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == list.value());
  for (const auto& record : list.value()) {
    auto one = plugin::DecodePlugin(record.GetPlugJson());
    FUZZ_CHECK(one.ok() && one.value() == record);
  }
  return 0;
}
