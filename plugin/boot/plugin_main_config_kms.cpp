/*
 * Checks the server value, sets it through slmgr.vbs, then tries to activate until one attempt
 * succeeds or the attempts run out. Each command's output is logged, failed ones included.
 */
#include "plugin/boot/plugin_main_config_kms.h"

#include <chrono>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr int kActivationAttempts = 3;
constexpr std::chrono::seconds kWait{1};
// PowerShell syntax, so it has to run with ExecuteScript's first argument true. The blank at the
// end separates the switch appended to it.
constexpr char kSlmgr[] = "& cmd /c cscript ${env:windir}\\system32\\slmgr.vbs ";

utils::CommandResult RunLogged(const std::string& command) {
  utils::CommandResult r = utils::ExecuteScript(true, command);
  log::Infof("stdout:%s stderr:%s err:%s", r.std_out.c_str(), r.std_err.c_str(), r.error.message().c_str());
  return r;
}

}  // namespace

Error Plugin_Main_ConfigKms::CheckValues() const {
  return utils::CheckForm(kKind.name, utils::ValueForm::kHostWithPort, (*record().Params)[1]);
}

Error Plugin_Main_ConfigKms::Execute() {
  if (Error err = CheckValues()) return err;
  const std::string& server = (*record().Params)[1];

  // The setting's own result is not looked at: activation decides.
  RunLogged(kSlmgr + std::string("-skms ") + server);
  platform::Sleep(kWait);

  Error last;
  for (int attempt = 0; attempt < kActivationAttempts; ++attempt) {
    // Each attempt overwrites the last error, so a success on the second try returns no error.
    last = RunLogged(kSlmgr + std::string("-ato")).error;
    if (!last) break;
    platform::Sleep(kWait);
  }
  return last;
}

}  // namespace brivel::plugin
