// The METASERVER record of an instance: a record that decodes is written
// back and must decode to the same values.
#include "fuzz/fuzz_check.h"
#include "plugin/cloud/metaserver.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = plugin::DecodeMetaserverInfo(fuzz::Text(data, size));
  if (!info.ok()) return 0;
  auto again = plugin::DecodeMetaserverInfo(plugin::EncodeMetaserverInfo(info.value()));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == info.value());
  return 0;
}
