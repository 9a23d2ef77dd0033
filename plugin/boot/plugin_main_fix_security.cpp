#include "plugin/boot/plugin_main_fix_security.h"

#include "log/brivellog.h"
#include "utils/execute_script.h"

namespace brivel::plugin {

Error Plugin_Main_FixSecurity::Execute() {
  utils::CommandResult r = utils::ExecuteScript(false, "cacls c:\\ProgramData\\zorvik /T /E /R Users");
  // cacls lists every file it processed: the output is left out of the log.
  log::Infof("stdout:%s stderr:%s err:%s", "", r.std_err.c_str(), r.error.message().c_str());
  return r.error;
}

}  // namespace brivel::plugin
