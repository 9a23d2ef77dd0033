/*
 * Touches no disk; Execute() only returns the NotAvailable() error.
 */
#include "plugin/plugin_main_config_disk.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigDisk::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
