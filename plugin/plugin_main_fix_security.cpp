/*
 * Changes no security setting; Execute() returns NotAvailable() straight away.
 */
#include "plugin/plugin_main_fix_security.h"

namespace brivel::plugin {

Error Plugin_Main_FixSecurity::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
