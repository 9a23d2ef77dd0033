/*
 * Calls the shared extendSysvolume() with force, whatever free space is left.
 */
#include "plugin/plugin_main_extend_volume.h"

#include "plugin/plugin_isoinit_extend_system_volume.h"

namespace brivel::plugin {

Error Plugin_Main_ExtendVolume::Execute() { return extendSysvolume(true, kKind.name); }

}  // namespace brivel::plugin
