/*
 * Makes no release check; Execute() only returns the NotAvailable() error.
 */
#include "plugin/plugin_isoconfig_detect_os_version.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_DetectOSVersion::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
