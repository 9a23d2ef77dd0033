/*
 * Builds PowerShell text and runs it. The configured version selects a set of adapter expressions,
 * FindAdapterByMac places them in a lookup loop, and JoinStatements makes one line of the pieces.
 * A script must assign $mac_addr before the lookup and use $index only after it. RunNetworkScript
 * then executes the line and logs the outcome.
 */
#include "plugin/boot/network_script.h"

#include "config/config.h"
#include "log/brivellog.h"
#include "utils/execute_script.h"

namespace brivel::plugin {
namespace {

constexpr AdapterVariant kWmi{
    "@(Get-WmiObject -Class Win32_NetworkAdapterConfiguration | Where-Object { $_.ServiceName -eq 'netkvm' })",
    "$adapter.MACAddress",
    "$adapter.InterfaceIndex",
};

// This source separates the MAC with "-", so "52-54-00-12-34-56" becomes "52:54:00:12:34:56" to
// match the form of the other variant.
constexpr AdapterVariant kCmdlets{
    "@(Get-NetAdapter)",
    "(($adapter.MacAddress -split '-') -join ':')",
    "$adapter.ifIndex",
};

}  // namespace

const AdapterVariant& CurrentAdapterVariant() {
  return config::globalCfg.Version.find("win7") != std::string::npos ? kWmi : kCmdlets;
}

// The return in the not-found branch ends the whole script, so statements joined after these run
// only with a valid $index.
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
  // PowerShell expands $ and backticks within double quotes, and a quote would end the string;
  // nothing is escaped here, so the value must be checked beforehand.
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

Error RunNetworkScript(const std::string& script, bool log_script) {
  // Logged before the run, so the command is on record even if the script does not return.
  if (log_script) log::Info("CmdLine=" + script);
  utils::CommandResult r = utils::ExecuteScript(true, script);
  log::Info("stdout:" + r.std_out + " stderr:" + r.std_err + " err:" + r.error.message());
  return r.error;
}

}  // namespace brivel::plugin
