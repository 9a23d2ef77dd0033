/*
 * Starts no flow, with or without disks; Execute() returns NotAvailable().
 */
#include "plugin/plugin_main_cloudinit_nodisk.h"

namespace brivel::plugin {

Error Plugin_Main_CloudinitNodisk::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
