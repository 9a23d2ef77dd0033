#include "plugin/isoinit/plugin_isoinit_create_brivel.h"

#include "plugin/isoinit/agent_install.h"

namespace brivel::plugin {

Error Plugin_IsoInit_CreateBrivel::Execute() { return ModifyBrivelPath(kBrivelImagePath); }

}  // namespace brivel::plugin
