// Hive text of the fixture tools: text that parses is printed, and the
// printed form must parse to the same print.
#include "fuzz/fuzz_check.h"
#include "tools/hivegen/hive_text.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tree = hivegen::ParseHiveText(fuzz::Text(data, size));
  if (!tree.ok()) return 0;
  const std::string text = hivegen::FormatHiveText(tree.value());
  auto again = hivegen::ParseHiveText(text);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(hivegen::FormatHiveText(again.value()) == text);
  return 0;
}
