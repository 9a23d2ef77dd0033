/*
 * Checks the record's values against a table of forms, then builds one PowerShell script from
 * them. The script finds the adapter by its MAC and passes the resulting index to netsh.
 */
#include "plugin/boot/plugin_main_condig_ip.h"

#include <utility>

#include "plugin/boot/network_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using utils::ValueForm;

// Params[2] travels with the record but means nothing here.
constexpr std::pair<size_t, ValueForm> kForms[] = {
    {1, ValueForm::kMac},
    {3, ValueForm::kIpv4Address},
    {4, ValueForm::kMask},
    {5, ValueForm::kGateway},
};

}  // namespace

Error Plugin_Main_CondigIP::CheckValues() const { return utils::CheckForms(kKind.name, *record().Params, kForms); }

Error Plugin_Main_CondigIP::Execute() {
  if (Error err = CheckValues()) return err;
  const auto& params = *record().Params;

  // The order matters: the values are assigned before the statements that read them, and the
  // lookup stands before the netsh lines because they address the adapter as $index.
  const std::string script = JoinStatements({
      AssignString("mac_addr", params[1]),
      AssignString("ip", params[3]),
      AssignString("mask", params[4]),
      AssignString("gate", params[5]),
      FindAdapterByMac(CurrentAdapterVariant()),
      "netsh interface ip add address $index $ip $mask $gate",
      "netsh interface ipv4 set interface $index weakhostreceive=enabled",
      "netsh interface ipv4 set interface $index weakhostsend=enabled",
  });
  return RunNetworkScript(script, true);
}

}  // namespace brivel::plugin
