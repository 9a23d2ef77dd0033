#include "plugin/plugin_main_chpwd.h"

namespace brivel::plugin {

Error Plugin_Main_Chpwd::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin
