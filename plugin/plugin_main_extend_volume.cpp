#include "plugin/plugin_main_extend_volume.h"

namespace brivel::plugin {

Error Plugin_Main_ExtendVolume::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
