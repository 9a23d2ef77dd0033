#include "plugin/plugin_isoconfig_hostname.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_Hostname::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
