/*
 * Sets no time server; Execute() only hands back NotAvailable().
 */
#include "plugin/plugin_main_config_ntp.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigNtp::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
