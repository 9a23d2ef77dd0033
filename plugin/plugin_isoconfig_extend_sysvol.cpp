#include "plugin/plugin_isoconfig_extend_sysvol.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_ExtendSysvol::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
