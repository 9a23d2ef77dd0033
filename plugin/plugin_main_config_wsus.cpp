/*
 * Writes no update server setting; Execute() just returns NotAvailable().
 */
#include "plugin/plugin_main_config_wsus.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigWsus::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
