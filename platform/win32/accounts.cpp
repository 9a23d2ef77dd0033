#include "platform/accounts.h"

#include "platform/win32/win32_util.h"

#include <lm.h>

#include "platform/secret.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

constexpr uint32_t kCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED

// UTF-16 of a secret; wiped by its owner, so it never goes through a
// temporary of Wide().
class WideSecret {
 public:
  explicit WideSecret(std::string_view utf8) {
    if (utf8.empty()) return;
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return;
    text_.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text_.data(), n);
  }
  ~WideSecret() { WipeBytes(text_.data(), text_.capacity() * sizeof(wchar_t)); }
  WideSecret(const WideSecret&) = delete;
  WideSecret& operator=(const WideSecret&) = delete;

  wchar_t* data() { return text_.data(); }

 private:
  std::wstring text_;
};

std::string StatusText(uint32_t status) {
  // The account API's own numbers have no text in the system's message table.
  if (status >= 2100 && status < 3000) return win_error::SystemMessage(status);
  return win32::ErrorText(status);
}

}  // namespace

Error SetAccountPassword(const std::string& account, std::string_view password) {
  const std::string op = "NetUserSetInfo " + account;
  if (win32::HasNul(account) || win32::HasNul(password))
    return Error::System(win_error::kInvalidParameter, op + ": a NUL byte cannot be passed");
  // Wine exports NetUserSetInfo as a stub that ends the process when called.
  if (win32::UnderWine())
    return Error::System(kCallNotImplemented, op + ": the account API is not implemented by wine");
  const std::wstring name = win32::Wide(account);
  WideSecret secret(password);
  USER_INFO_1003 info{};
  info.usri1003_password = secret.data();
  DWORD bad_field = 0;
  const NET_API_STATUS status =
      NetUserSetInfo(nullptr, name.c_str(), 1003, reinterpret_cast<LPBYTE>(&info), &bad_field);
  info.usri1003_password = nullptr;
  if (status == NERR_Success) return {};
  return Error::System(status, op + ": " + StatusText(status));
}

}  // namespace brivel::platform
