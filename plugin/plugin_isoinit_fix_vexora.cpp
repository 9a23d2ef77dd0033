/*
 * Puts no files in place; Execute() only returns NotAvailable().
 */
#include "plugin/plugin_isoinit_fix_vexora.h"

namespace brivel::plugin {

Error Plugin_IsoInit_FixVexora::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
