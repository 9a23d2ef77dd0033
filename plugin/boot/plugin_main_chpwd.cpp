#include "plugin/boot/plugin_main_chpwd.h"

#include <chrono>
#include <string>
#include <vector>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "platform/secret.h"
#include "plugin/cloud/account_password.h"
#include "utils/base64.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr int kAttempts = 10;
constexpr std::chrono::seconds kRetryWait{2};

Error Report(Error err) {
  log::Errorf("BRIVEL_REPORT_ERROR:%s: %s", kPasswordCategory, err.message().c_str());
  return err;
}

// The decoded password of `encoded`, refused when it is not one the
// account should have.
Result<platform::SecretText> Password(const std::string& encoded) {
  auto decoded = utils::DecodeBase64(encoded);
  if (!decoded.ok()) return AsParameterRefusal(decoded.error());
  platform::SecretText password(std::move(decoded.value()));
  platform::WipeText(decoded.value());  // a short text leaves its bytes behind
  if (Error err = CheckPassword(Plugin_Main_Chpwd::kKind.name, password.get())) return err;
  return password;
}

// The decoded password, once the password and the account name are both
// ones the change may use.
Result<platform::SecretText> CheckedPassword(const std::vector<std::string>& params) {
  auto password = Password(params[2]);
  if (!password.ok()) return password;
  if (Error err = utils::CheckForm(Plugin_Main_Chpwd::kKind.name, utils::ValueForm::kAccountName, params[1]))
    return err;
  return password;
}

}  // namespace

Error Plugin_Main_Chpwd::CheckValues() const { return CheckedPassword(*record().Params).error(); }

Error Plugin_Main_Chpwd::Execute() {
  auto password = CheckedPassword(*record().Params);
  if (!password.ok()) return Report(password.error());
  const std::string& account = (*record().Params)[1];

  Error err;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    err = SetAccountPassword(account, password.value().get());
    if (!err) break;
    log::Infof("%s: %s  retry ", kPasswordCategory, err.message().c_str());
    platform::Sleep(kRetryWait);
  }
  if (err) return Report(err);
  log::Infof("password of account %s set", account.c_str());
  return {};
}

}  // namespace brivel::plugin
