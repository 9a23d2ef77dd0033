/*
 * Leaves remote desktop settings alone; Execute() returns NotAvailable().
 */
#include "plugin/plugin_main_open_rdp.h"

namespace brivel::plugin {

Error Plugin_Main_OpenRDP::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
