/*
 * Execute() configures no addresses and returns the NotAvailable() error.
 */
#include "plugin/plugin_main_config_ip_segment.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigIpSegment::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
