/*
 * Hands a fixed PowerShell script to RunNetworkScript.
 */
#include "plugin/boot/plugin_main_start_depend.h"

#include "plugin/boot/network_script.h"

namespace brivel::plugin {
namespace {

// The startup type is set in either case; the status check only spares a running service the start
// call.
constexpr char kScript[] =
    "foreach ($item in @('iphlpsvc', 'dhcp', 'W32Time')) { Set-Service -Name $item -StartupType Automatic; "
    "if ((Get-Service -Name $item).Status -ne 'Running') { Start-Service -Name $item } }";

}  // namespace

Error Plugin_Main_StartDepend::Execute() { return RunNetworkScript(kScript, false); }

}  // namespace brivel::plugin
