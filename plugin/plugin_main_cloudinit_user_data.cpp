/*
 * Runs no user-data script; Execute() passes on NotAvailable() alone.
 */
#include "plugin/plugin_main_cloudinit_user_data.h"

namespace brivel::plugin {

Error Plugin_Main_CloudinitUserData::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
