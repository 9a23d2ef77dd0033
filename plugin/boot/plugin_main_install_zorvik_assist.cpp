/*
 * Does no work: Execute returns an empty error straight away.
 */
#include "plugin/boot/plugin_main_install_zorvik_assist.h"

namespace brivel::plugin {

Error Plugin_Main_InstallZorvikAssist::Execute() { return {}; }

}  // namespace brivel::plugin
