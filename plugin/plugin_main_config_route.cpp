#include "plugin/plugin_main_config_route.h"

#include <climits>
#include <utility>

#include "plugin/plugin_main_condig_ip.h"
#include "utils/mask.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using utils::ValueForm;

constexpr std::pair<size_t, ValueForm> kForms[] = {
    {1, ValueForm::kRouteDestination},
    {3, ValueForm::kGateway},
};

// The prefix as a signed decimal number; any other text counts as 0, and a
// number beyond the range of int keeps its sign, which is all GetMask needs.
int PrefixLength(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    if (n <= INT_MAX) n = n * 10 + (c - '0');
  }
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(negative ? -n : n);
}

}  // namespace

Error Plugin_Main_ConfigRoute::Execute() {
  if (Error err = CheckParams()) return err;
  const auto& params = *record().Params;
  for (const auto& [i, form] : kForms)
    if (Error err = utils::CheckForm(kKind.name, form, params[i])) return err;

  // The prefix reaches the script only as the mask made from it.
  const std::string script = JoinStatements({
      AssignString("gate", params[3]),
      AssignString("dest", params[1]),
      AssignString("mask", utils::GetMask(PrefixLength(params[2]))),
      "Route delete -p $dest",
      "Route add -p $dest mask $mask $gate",
  });
  return RunNetworkScript(script, true);
}

}  // namespace brivel::plugin
