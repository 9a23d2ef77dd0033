/*
 * Builds one PowerShell loop over the current adapter variant and hands it to RunNetworkScript.
 */
#include "plugin/boot/plugin_main_network_clean.h"

#include "plugin/boot/network_script.h"

namespace brivel::plugin {

Error Plugin_Main_NetworkClean::Execute() {
  const AdapterVariant& variant = CurrentAdapterVariant();
  // Both netsh calls name the adapter through $index, so its assignment from the variant must stay
  // the first statement of the loop.
  const std::string script = "foreach ($adapter in " + std::string(variant.adapters) + ") { " +
                             JoinStatements({
                                 "$index = " + std::string(variant.index),
                                 "netsh interface ip set address name=$index source = dhcp",
                                 "netsh interface ip set dns name=$index source = dhcp",
                             }) +
                             " }";
  return RunNetworkScript(script, false);
}

}  // namespace brivel::plugin
