/*
 * Sets no host name; Execute() merely returns NotAvailable().
 */
#include "plugin/plugin_main_config_hostname.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigHostname::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
