/*
 * Reports success without reading the record or touching the guest.
 */
#include "plugin/boot/plugin_main_config_host.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigHost::Execute() { return {}; }

}  // namespace brivel::plugin
