// INI files (UTF-8, or UTF-16LE after a byte-order mark) as utils/ini reads
// them; lookups of what was parsed must not fail.
#include "fuzz/fuzz_check.h"
#include "utils/ini.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ini = utils::DecodeIni(fuzz::Text(data, size));
  if (!ini.ok()) return 0;
  (void)ini.value().Section("").Value("");
  (void)ini.value().Section("Version").Value("DriverVer");
  return 0;
}
