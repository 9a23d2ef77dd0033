/*
 * Puts the agent's process-wide variables back to their defaults and removes both testing hooks.
 */
#include "tests/support/process_state.h"

#include "config/config.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/framework/plugin_factory.h"
#include "plugin/framework/plugin_list.h"

namespace brivel::testing {

void ResetProcessState() {
  config::globalCfg = {};
  plugin::CustomizedConfigs = {};
  plugin::NeedReoot = false;
  // A hook such as PluginMachine's captures its fixture and must not outlive it.
  plugin::SetExecuteHookForTesting(nullptr);
  plugin::SetInstanceIdentityProviderForTesting(nullptr);
}

}  // namespace brivel::testing
