/*
 * Cleans no network settings; Execute() only returns NotAvailable().
 */
#include "plugin/plugin_main_network_clean.h"

namespace brivel::plugin {

Error Plugin_Main_NetworkClean::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
