/*
 * Starts no cloud-init step; Execute() only returns NotAvailable().
 */
#include "plugin/plugin_main_cloudinit.h"

namespace brivel::plugin {

Error Plugin_Main_Cloudinit::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
