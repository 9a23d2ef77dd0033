/*
 * Holds no reset logic: Execute only returns an empty error.
 */
#include "plugin/boot/plugin_main_network_reset.h"

namespace brivel::plugin {

Error Plugin_Main_NetworkReset::Execute() { return Error(); }

}  // namespace brivel::plugin
