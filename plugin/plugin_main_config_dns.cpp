/*
 * Sets no DNS server; Execute() returns NotAvailable() and ends.
 */
#include "plugin/plugin_main_config_dns.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigDNS::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
