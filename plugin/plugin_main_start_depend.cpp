/*
 * Starts no service; Execute() just returns the NotAvailable() error.
 */
#include "plugin/plugin_main_start_depend.h"

namespace brivel::plugin {

Error Plugin_Main_StartDepend::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
