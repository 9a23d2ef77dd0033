#include "plugin/cloud/account_password.h"

#include "platform/win_errors.h"
#include "utils/utf8.h"
#include "utils/value_form.h"

namespace brivel::plugin {

Error CheckNetPassword(std::string_view who, const std::string& password) {
  const std::string refused = std::string(who) + " password cannot be given to net: ";
  if (password.find('\0') != std::string::npos || password.rfind('/', 0) == 0 || password == "*")
    return Error::System(win_error::kInvalidParameter, refused + "it holds a NUL byte, starts with \"/\" or is \"*\"");
  // Windows would turn such bytes into U+FFFD, setting a password no one knows.
  if (!utils::IsUtf8(password)) return Error::System(win_error::kInvalidParameter, refused + "it is not UTF-8");
  return {};
}

Error CheckNetAccount(std::string_view who, const std::string& account, const std::string& password) {
  if (Error err = CheckNetPassword(who, password)) return err;
  return utils::CheckForm(who, utils::ValueForm::kAccountName, account);
}

utils::CommandResult RunNetUser(const std::string& account, const std::string& password) {
  utils::CommandResult r = utils::ModifyPwd(account, password);
  r.error = r.error.Wrap(std::string(kShownNetUser) + ": ");
  return r;
}

}  // namespace brivel::plugin
