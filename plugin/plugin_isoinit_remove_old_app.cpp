/*
 * Removes no registry keys; Execute() gives back NotAvailable() directly.
 */
#include "plugin/plugin_isoinit_remove_old_app.h"

namespace brivel::plugin {

Error Plugin_IsoInit_RemoveOldApp::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
