/*
 * Hands the work to extendSysvolume, forced, under this plugin's own name.
 */
#include "plugin/isoconfig/plugin_isoconfig_extend_sysvol.h"

#include "plugin/isoinit/volume.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_ExtendSysvol::Execute() { return extendSysvolume(true, kKind.name); }

}  // namespace brivel::plugin
