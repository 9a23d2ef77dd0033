/*
 * Installs and launches nothing; Execute() returns the NotAvailable() error.
 */
#include "plugin/plugin_main_launch_assist.h"

namespace brivel::plugin {

Error Plugin_Main_LaunchAssist::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
