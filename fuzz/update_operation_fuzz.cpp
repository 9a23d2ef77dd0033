// The driver update request (UpdateOperation) and what the agent derives
// from it.
#include "fuzz/fuzz_check.h"
#include "plugin/isoconfig/update_operation.h"
#include "utils/value_form.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto operation = plugin::DecodeUpdateOperation("Plugin_Main_UpdateDriver", fuzz::Text(data, size));
  // Refusing the input is a valid outcome; the checks below bind only a request that decodes.
  if (!operation.ok()) return 0;
  for (const auto& entry : operation.value()) {
    // Decoding may leave a field empty, but one that is filled must already have the kWord form,
    // or the run aborts.
    if (!entry.InstallType.empty()) FUZZ_CHECK(utils::HasForm(utils::ValueForm::kWord, entry.InstallType));
    if (!entry.Name.empty()) FUZZ_CHECK(utils::HasForm(utils::ValueForm::kWord, entry.Name));
  }
  (void)plugin::DeriveUpdateRequest(operation.value());
  return 0;
}
