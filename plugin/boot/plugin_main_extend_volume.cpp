/*
 * Forwards to extendSysvolume in forced mode, under the plugin's own name.
 */
#include "plugin/boot/plugin_main_extend_volume.h"

#include "plugin/isoinit/volume.h"

namespace brivel::plugin {

Error Plugin_Main_ExtendVolume::Execute() { return extendSysvolume(true, kKind.name); }

}  // namespace brivel::plugin
