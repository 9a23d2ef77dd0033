#include "plugin/plugin_main_config_route.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigRoute::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
