#include "plugin/boot/plugin_main_config_route.h"

#include <string>
#include <utility>

#include "plugin/boot/network_script.h"
#include "utils/mask.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using utils::ValueForm;

constexpr std::pair<size_t, ValueForm> kForms[] = {
    {1, ValueForm::kRouteDestination},
    // A prefix that is no number from 0 to 32 is refused: read as 0 it would
    // turn the route into a default route through the gateway.
    {2, ValueForm::kPrefixLength},
    {3, ValueForm::kGateway},
};

}  // namespace

Error Plugin_Main_ConfigRoute::CheckValues() const { return utils::CheckForms(kKind.name, *record().Params, kForms); }

Error Plugin_Main_ConfigRoute::Execute() {
  if (Error err = CheckValues()) return err;
  const auto& params = *record().Params;

  // The prefix reaches the script only as the mask made from it.
  const std::string script = JoinStatements({
      AssignString("gate", params[3]),
      AssignString("dest", params[1]),
      AssignString("mask", utils::GetMask(std::stoi(params[2]))),
      "Route delete -p $dest",
      "Route add -p $dest mask $mask $gate",
  });
  return RunNetworkScript(script, true);
}

}  // namespace brivel::plugin
