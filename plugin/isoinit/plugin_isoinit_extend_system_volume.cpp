/*
 * Runs the shared volume extension unforced, so a drive with enough free space is left alone.
 */
#include "plugin/isoinit/plugin_isoinit_extend_system_volume.h"

#include "plugin/isoinit/volume.h"

namespace brivel::plugin {

Error Plugin_IsoInit_ExtendSystemVolume::Execute() { return extendSysvolume(false, kKind.name); }

}  // namespace brivel::plugin
