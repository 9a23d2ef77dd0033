/*
 * Hands the work to the shared cloud-init flow with both switches on.
 */
#include "plugin/boot/plugin_main_cloudinit.h"

#include "plugin/cloud/cloudinit.h"

namespace brivel::plugin {

Error Plugin_Main_Cloudinit::Execute() { return RunCloudinit(/*configDisk=*/true, /*networkClean=*/true); }

}  // namespace brivel::plugin
