/*
 * Registers no service; Execute() gives back the NotAvailable() error.
 */
#include "plugin/plugin_isoinit_create_brivel.h"

namespace brivel::plugin {

Error Plugin_IsoInit_CreateBrivel::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
