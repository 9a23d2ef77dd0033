/*
 * Neither updates nor rolls back drivers; Execute() returns NotAvailable().
 */
#include "plugin/plugin_isoconfig_update_driver.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_UpdateDriver::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
