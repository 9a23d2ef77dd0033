#include "plugin/boot/plugin_main_install_cert.h"

#include "log/brivellog.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {

Error Plugin_Main_InstallCert::Execute() {
  // The directory reaches cmd's command line, where a blank or an
  // interpreter character would change what runs.
  const std::string& dir = utils::CurrentDir();
  if (Error err = utils::CheckForm(kKind.name, utils::ValueForm::kPackagePath, dir)) return err;
  utils::CommandResult r = utils::ExecuteScript(false, "certutil -addstore -f TrustedPublisher " + dir + "\\zorvik.cer");
  log::Infof("stdout:%s stderr:%s err:%s", r.std_out.c_str(), r.std_err.c_str(), r.error.message().c_str());
  return r.error;
}

}  // namespace brivel::plugin
