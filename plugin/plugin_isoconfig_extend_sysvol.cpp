/*
 * Runs the shared extendSysvolume() with force on, so free space is not asked for first.
 */
#include "plugin/plugin_isoconfig_extend_sysvol.h"

#include "plugin/plugin_isoinit_extend_system_volume.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_ExtendSysvol::Execute() { return extendSysvolume(true, kKind.name); }

}  // namespace brivel::plugin
