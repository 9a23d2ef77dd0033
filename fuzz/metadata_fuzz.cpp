// Answers of the metadata service, taken the way the identity probe and the
// cloud-init run take them: the instance id names a directory, the host
// name, update, activation and time servers reach plugins that check their
// form, and the user data is sorted by its marker. What a check accepts must
// be unable to change what a command line, path or log record says.
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugin/cloud/cloudinit.h"
#include "plugin/cloud/hostname.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/instance_dir.h"
#include "plugin/boot/plugin_main_cloudinit_user_data.h"
#include "utils/value_form.h"

using namespace brivel;
using utils::ValueForm;

namespace {

bool Has(std::string_view text, std::string_view chars) { return text.find_first_of(chars) != std::string_view::npos; }

bool HasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

// What a command line or a path must not receive from a checked value.
constexpr std::string_view kShell = "\"'`$&|;<>()^%!*?= \t\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(fuzz::Text(data, size));

  if (plugin::IsSafeInstanceId(answer)) {
    FUZZ_CHECK(!Has(answer, "\\/:") && !HasControl(answer));
  }

  auto name = plugin::CheckedHostname("metadata", answer);
  if (name.ok()) {
    FUZZ_CHECK(!name.value().empty() && name.value().size() <= plugin::kMaxComputerName);
    FUZZ_CHECK(!Has(name.value(), kShell) && !HasControl(name.value()));
  }

  for (ValueForm form : {ValueForm::kHostWithPort, ValueForm::kHostList, ValueForm::kHostName}) {
    if (utils::CheckForm("metadata", form, answer)) continue;
    FUZZ_CHECK(!Has(answer, kShell) && !HasControl(answer));
  }
  const std::string ntp = plugin::JoinLines(answer);
  FUZZ_CHECK(ntp.find("\r\n") == std::string::npos);
  if (!utils::CheckForm("metadata", ValueForm::kHostList, ntp)) FUZZ_CHECK(!Has(ntp, kShell));

  const std::string shown = utils::PrintableValue(answer, 1024);
  FUZZ_CHECK(!HasControl(shown));

  if (auto kind = plugin::UserDataKindOf(answer)) FUZZ_CHECK(kind->marker_size <= answer.size());
  return 0;
}
