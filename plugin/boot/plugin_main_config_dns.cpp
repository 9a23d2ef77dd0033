/*
 * Checks the MAC and both DNS servers, then builds one PowerShell script that finds the adapter
 * and sets its servers through netsh.
 */
#include "plugin/boot/plugin_main_config_dns.h"

#include <utility>

#include "plugin/boot/network_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using utils::ValueForm;

constexpr std::pair<size_t, ValueForm> kForms[] = {
    {1, ValueForm::kMac},
    {2, ValueForm::kDnsServer},
    {3, ValueForm::kDnsServer},
};

}  // namespace

Error Plugin_Main_ConfigDNS::CheckValues() const { return utils::CheckForms(kKind.name, *record().Params, kForms); }

Error Plugin_Main_ConfigDNS::Execute() {
  if (Error err = CheckValues()) return err;
  const auto& params = *record().Params;

  // "set dns" replaces the adapter's server list, so it must run before "add dns" puts the second
  // server at index 2; the other way round the second server would be lost.
  const std::string script = JoinStatements({
      AssignString("mac_addr", params[1]),
      AssignString("dns1", params[2]),
      AssignString("dns2", params[3]),
      FindAdapterByMac(CurrentAdapterVariant()),
      "netsh interface ip set dns $index static $dns1 primary",
      "netsh interface ip add dns $index $dns2 index=2",
  });
  return RunNetworkScript(script, true);
}

}  // namespace brivel::plugin
