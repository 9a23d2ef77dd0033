/*
 * Installs no driver; Execute() only returns the NotAvailable() error.
 */
#include "plugin/plugin_isoconfig_install_driver.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_InstallDriver::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
