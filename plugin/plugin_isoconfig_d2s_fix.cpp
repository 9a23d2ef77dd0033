/*
 * Answers a run with NotAvailable's error and does no other work.
 */
#include "plugin/plugin_isoconfig_d2s_fix.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_D2sFix::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
