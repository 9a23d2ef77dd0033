/*
 * Sets neither zone nor clock; Execute() just returns NotAvailable().
 */
#include "plugin/plugin_isoconfig_timezone_clock.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_TimezoneClock::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
