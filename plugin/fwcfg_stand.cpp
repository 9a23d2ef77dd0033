/*
 * Logs one line and returns normally, leaving the caller's run to continue.
 */
#include "plugin/fwcfg_stand.h"

#include "log/brivellog.h"

namespace brivel::plugin {

void DoStand() { log::Infof("fw_cfg is not available in this build"); }

}  // namespace brivel::plugin
