/*
 * Execute() returns NotAvailable() without calling the shared extendSysvolume().
 */
#include "plugin/plugin_isoinit_extend_system_volume.h"

namespace brivel::plugin {

Error Plugin_IsoInit_ExtendSystemVolume::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
