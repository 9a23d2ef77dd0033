#include "plugin/plugin_main_chpwd.h"

#include <chrono>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "platform/win_errors.h"
#include "utils/base64.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr char kCategory[] = "config_passwd_error";
// How the account command appears wherever it is shown: never with its
// arguments.
constexpr char kShownCommand[] = "net user ****";
constexpr int kAttempts = 10;
constexpr std::chrono::seconds kRetryWait{2};

// net reads an argument that starts with "/" as a switch ("/delete",
// "/active:no") and a lone "*" as a request to prompt, and no process
// argument can carry a NUL byte. The error names none of the password.
Error CheckPassword(const std::string& password) {
  if (password.find('\0') == std::string::npos && password.rfind('/', 0) != 0 && password != "*") return {};
  return Error::System(win_error::kInvalidParameter, std::string(Plugin_Main_Chpwd::kKind.name) +
                               " password cannot be given to net: it holds a NUL byte, starts with \"/\" or is \"*\"");
}

Error Report(Error err) {
  log::Errorf("BRIVEL_REPORT_ERROR:%s: %s", kCategory, err.message().c_str());
  return err;
}

// The decoded password of `encoded`, refused when it cannot be handed to
// net as given.
Result<std::string> Password(const std::string& encoded) {
  auto decoded = utils::DecodeBase64(encoded);
  if (!decoded.ok()) return decoded.error();
  if (Error err = CheckPassword(decoded.value())) return err;
  return decoded;
}

}  // namespace

Error Plugin_Main_Chpwd::Execute() {
  if (Error err = CheckParams()) return err;
  const std::string& account = (*record().Params)[1];
  auto password = Password((*record().Params)[2]);
  if (!password.ok()) return Report(password.error());
  if (Error err = utils::CheckForm(kKind.name, utils::ValueForm::kAccountName, account)) return Report(err);

  utils::CommandResult r;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    r = utils::ModifyPwd(account, password.value());
    r.error = r.error.Wrap(std::string(kShownCommand) + ": ");
    if (!r.error) break;
    log::Infof("%s: %s  %s  retry ", kCategory, r.error.message().c_str(), r.std_out.c_str());
    platform::Sleep(kRetryWait);
  }
  if (r.error) {
    log::Errorf("BRIVEL_REPORT_ERROR:%s: %s  %s ", kCategory, r.error.message().c_str(), r.std_out.c_str());
    return r.error;
  }
  log::Infof("stdout:%s stderr:%s err:%s output:%s", kShownCommand, r.std_err.c_str(), r.error.message().c_str(),
             r.std_out.c_str());
  return {};
}

}  // namespace brivel::plugin
