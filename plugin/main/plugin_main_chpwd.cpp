/*
 * Sets an account's password from the record's parameters: index 1 is the account name, index 2
 * the password in Base64. Execute repeats CheckValues before it touches the account, then hands
 * the name and the decoded password to RunNetUser, retrying while that reports an error.
 */
#include "plugin/main/plugin_main_chpwd.h"

#include <chrono>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "plugin/cloud/account_password.h"
#include "utils/base64.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr char kCategory[] = "config_passwd_error";
constexpr int kAttempts = 10;
constexpr std::chrono::seconds kRetryWait{2};

// Logs the error and passes it through, so Execute can report and return in one statement.
Error Report(Error err) {
  log::Errorf("BRIVEL_REPORT_ERROR:%s: %s", kCategory, err.message().c_str());
  return err;
}

// The decoded password of `encoded`, refused when it cannot be handed to
// net as given.
Result<std::string> Password(const std::string& encoded) {
  auto decoded = utils::DecodeBase64(encoded);
  if (!decoded.ok()) return AsParameterRefusal(decoded.error());
  if (Error err = CheckNetPassword(Plugin_Main_Chpwd::kKind.name, decoded.value())) return err;
  return decoded;
}

}  // namespace

Error Plugin_Main_Chpwd::CheckValues() const {
  // Params is dereferenced and indexed without a test here, so it must be set and hold at least
  // three entries before this runs.
  if (Error err = Password((*record().Params)[2]).error()) return err;
  return utils::CheckForm(kKind.name, utils::ValueForm::kAccountName, (*record().Params)[1]);
}

Error Plugin_Main_Chpwd::Execute() {
  if (Error err = CheckValues()) return Report(err);
  const std::string& account = (*record().Params)[1];
  auto password = Password((*record().Params)[2]);
  if (!password.ok()) return Report(password.error());

  utils::CommandResult r;
  // A failed attempt is followed by the wait, the last one included, so a lasting failure spends
  // 10 times 2, or 20, seconds waiting before its error is returned.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    r = RunNetUser(account, password.value());
    if (!r.error) break;
    log::Infof("%s: %s  %s  retry ", kCategory, r.error.message().c_str(), r.std_out.c_str());
    platform::Sleep(kRetryWait);
  }
  if (r.error) {
    log::Errorf("BRIVEL_REPORT_ERROR:%s: %s  %s ", kCategory, r.error.message().c_str(), r.std_out.c_str());
    return r.error;
  }
  log::Infof("stdout:%s stderr:%s err:%s output:%s", kShownNetUser, r.std_err.c_str(), r.error.message().c_str(),
             r.std_out.c_str());
  return {};
}

}  // namespace brivel::plugin
