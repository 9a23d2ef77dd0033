/*
 * Sets no activation server; Execute() goes straight to NotAvailable().
 */
#include "plugin/plugin_main_config_kms.h"

namespace brivel::plugin {

Error Plugin_Main_ConfigKms::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
