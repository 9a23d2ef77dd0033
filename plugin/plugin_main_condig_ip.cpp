#include "plugin/plugin_main_condig_ip.h"

namespace brivel::plugin {

Error Plugin_Main_CondigIP::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
