/*
 * Prints no driver version; Execute() returns NotAvailable() instead.
 */
#include "plugin/plugin_main_print_driver_version.h"

namespace brivel::plugin {

Error Plugin_Main_PrintDriverVersion::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
