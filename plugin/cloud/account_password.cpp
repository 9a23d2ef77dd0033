#include "plugin/cloud/account_password.h"

#include "platform/accounts.h"
#include "platform/win_errors.h"
#include "utils/utf8.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

// Whether well-formed UTF-8 `text` holds a C0 or C1 control character or DEL.
bool HasControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080-U+009F: C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

Error CheckPassword(std::string_view who, std::string_view password) {
  const std::string refused = std::string(who) + " password refused: ";
  const char* why = password.empty()                ? "it is empty"
                    // Windows would turn such bytes into U+FFFD, setting a password no one knows.
                    : !utils::IsUtf8(password)      ? "it is not UTF-8"
                    : HasControlCharacter(password) ? "it holds a control character"
                                                    : nullptr;
  if (why == nullptr) return {};
  return Error::System(win_error::kInvalidParameter, refused + why);
}

Error CheckAccount(std::string_view who, const std::string& account, std::string_view password) {
  if (Error err = CheckPassword(who, password)) return err;
  return utils::CheckForm(who, utils::ValueForm::kAccountName, account);
}

Error SetAccountPassword(const std::string& account, std::string_view password) {
  return platform::SetAccountPassword(account, password);
}

}  // namespace brivel::plugin
