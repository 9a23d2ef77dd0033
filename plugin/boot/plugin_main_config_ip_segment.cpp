/*
 * Returns an empty error, which callers read as success.
 */
#include "plugin/boot/plugin_main_config_ip_segment.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigIpSegment::Execute() { return Error(); }

}  // namespace brivel::plugin
