/*
 * Copies no files; Execute() ends at once with NotAvailable().
 */
#include "plugin/plugin_isoinit_copy_apps.h"

namespace brivel::plugin {

Error Plugin_IsoInit_CopyApps::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
