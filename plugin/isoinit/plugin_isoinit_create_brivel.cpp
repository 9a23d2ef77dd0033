/*
 * Builds the service image path for brivel.exe and returns ModifyBrivelPath's error unchanged as
 * the step's result.
 */
#include "plugin/isoinit/plugin_isoinit_create_brivel.h"

#include "config/paths.h"
#include "plugin/isoinit/agent_install.h"

namespace brivel::plugin {

Error Plugin_IsoInit_CreateBrivel::Execute() { return ModifyBrivelPath(config::ServiceImagePath("brivel.exe")); }

}  // namespace brivel::plugin
