/*
 * Checks the configured guest drive letter before it enters the command text, then runs a
 * two-command script: bcdedit deletes the default entry, bcdboot rebuilds from that drive. The
 * script's output is logged either way.
 */
#include "plugin/isoconfig/plugin_isoconfig_d2s_fix.h"

#include "config/config.h"
#include "log/brivellog.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_D2sFix::Execute() {
  auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk);
  if (!disk.ok()) return disk.error();
  utils::CommandResult r =
      utils::ExecuteScript(false, "\nbcdedit /delete {default}\nbcdboot " + disk.value() + ":\\windows\n");
  log::Infof("stdout:%s stderr:%s err:%s", r.std_out.c_str(), r.std_err.c_str(), r.error.message().c_str());
  return r.error;
}

}  // namespace brivel::plugin
