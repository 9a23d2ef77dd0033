/*
 * Gives the network adapter with a certain MAC address its IP address, mask and gateway by running
 * one PowerShell script. Execute() checks the parameters, joins the script from small statements
 * and hands it to RunNetworkScript(). The statements share PowerShell variables, so their order
 * matters: values first, then the adapter search that sets $index, then the netsh lines that use
 * it. The route plugin builds its script with the same helpers.
 */
#include "plugin/plugin_main_condig_ip.h"

#include <utility>

#include "config/config.h"
#include "log/brivellog.h"
#include "utils/execute_script.h"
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

// Looks only at adapters served by the netkvm driver; WMI already gives the MAC address with
// colons.
constexpr AdapterVariant kWmi{
    "@(Get-WmiObject -Class Win32_NetworkAdapterConfiguration | Where-Object { $_.ServiceName -eq 'netkvm' })",
    "$adapter.MACAddress",
    "$adapter.InterfaceIndex",
};

// Get-NetAdapter gives the MAC address with hyphens, so 00-1A-2B-3C-4D-5E is turned into
// 00:1A:2B:3C:4D:5E to compare with $mac_addr.
constexpr AdapterVariant kCmdlets{
    "@(Get-NetAdapter)",
    "(($adapter.MacAddress -split '-') -join ':')",
    "$adapter.ifIndex",
};

}  // namespace

const AdapterVariant& CurrentAdapterVariant() {
  // Windows 7 has no Get-NetAdapter, hence the WMI variant there; any other version text selects
  // kCmdlets.
  return config::globalCfg.Version.find("win7") != std::string::npos ? kWmi : kCmdlets;
}

// Needs $mac_addr assigned earlier in the script and leaves $index set for later statements. The
// first match wins, and PowerShell's -eq ignores letter case. With no match the script returns
// before the statements that follow.
std::string FindAdapterByMac(const AdapterVariant& variant) {
  return JoinStatements({
      "$index = $null",
      "foreach ($adapter in " + std::string(variant.adapters) + ") { if (" + std::string(variant.mac) +
          " -eq $mac_addr) { $index = " + std::string(variant.index) + "; break } }",
      "if ($index -eq $null) { Write-Output \"can not find index for mac $mac_addr\"; return $false }",
      "Write-Output \"find index $index for mac $mac_addr\"",
  });
}

std::string AssignString(std::string_view name, std::string_view value) {
  return "$" + std::string(name) + " = \"" + std::string(value) + "\"";
}

std::string JoinStatements(std::initializer_list<std::string> statements) {
  std::string script;
  for (const auto& s : statements) {
    if (!script.empty()) script += "; ";
    script += s;
  }
  return script;
}

// log_script governs only the script text; the output and error are logged either way.
Error RunNetworkScript(const std::string& script, bool log_script) {
  if (log_script) log::Info("CmdLine=" + script);
  utils::CommandResult r = utils::ExecuteScript(true, script);
  log::Info("stdout:" + r.std_out + " stderr:" + r.std_err + " err:" + r.error.message());
  return r.error;
}

Error Plugin_Main_CondigIP::Execute() {
  if (Error err = CheckParams()) return err;
  const auto& params = *record().Params;
  // Has to come before the script is built, because AssignString() escapes nothing.
  if (Error err = utils::CheckForms(kKind.name, params, kForms)) return err;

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
