/*
 * Runs the same shared cloud-init flow with its disk switch off and the network one on.
 */
#include "plugin/boot/plugin_main_cloudinit_nodisk.h"

#include "plugin/cloud/cloudinit.h"

namespace brivel::plugin {

Error Plugin_Main_CloudinitNodisk::Execute() { return RunCloudinit(/*configDisk=*/false, /*networkClean=*/true); }

}  // namespace brivel::plugin
