/*
 * Changes no file attributes; Execute() simply returns NotAvailable().
 */
#include "plugin/plugin_isoinit_remove_read_only.h"

namespace brivel::plugin {

Error Plugin_IsoInit_RemoveReadOnly::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
