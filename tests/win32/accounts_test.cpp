// Passwords through the account API as wine provides it. Wine 8 exports
// NetUserSetInfo as a stub that would end the process: the agent reports
// the change as not implemented there, names the account and never the
// password, and lives on. On Windows the account is made for the test,
// its password set and the account removed again.
#include <gtest/gtest.h>

#include "platform/win32/win32_util.h"

#include <lm.h>

#include <string>

#include "platform/accounts.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

constexpr wchar_t kUser[] = L"brivelpwtest";

// A local account for the test's lifetime.
class TestAccount {
 public:
  TestAccount() {
    std::wstring name = kUser;
    std::wstring password = L"Initial-Pa55";
    USER_INFO_1 info{};
    info.usri1_name = name.data();
    info.usri1_password = password.data();
    info.usri1_priv = USER_PRIV_USER;
    info.usri1_flags = UF_SCRIPT;
    DWORD bad = 0;
    status_ = NetUserAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &bad);
  }
  ~TestAccount() {
    if (status_ == NERR_Success) NetUserDel(nullptr, kUser);
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  NET_API_STATUS status() const { return status_; }

 private:
  NET_API_STATUS status_;
};

TEST(Accounts, SetsAPasswordThroughTheAccountApi) {
  TestAccount account;
  ASSERT_EQ(account.status(), static_cast<NET_API_STATUS>(NERR_Success));
  // What net would have read as a switch, and a character beyond ASCII.
  for (const char* password : {"/Slash-Pa55", "*", "P\xC3\xA4ss-w0rd"}) {
    Error err = SetAccountPassword("brivelpwtest", password);
    if (win32::UnderWine()) {
      EXPECT_EQ(err.system_code(), 120u) << err.message();
      EXPECT_EQ(err.message(), "NetUserSetInfo brivelpwtest: the account API is not implemented by wine");
    } else {
      EXPECT_FALSE(err) << password << ": " << err.message();
    }
  }
}

TEST(Accounts, FailuresNameTheAccountNeverThePassword) {
  Error nul = SetAccountPassword("brivelpwtest", std::string("a\0b", 3));
  EXPECT_EQ(nul.system_code(), win_error::kInvalidParameter);

  Error err = SetAccountPassword("brivel-no-such-user", "Secret-Pa55");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.system_code(), win32::UnderWine() ? 120u : win_error::kNerrUserNotFound) << err.message();
  EXPECT_EQ(err.message().rfind("NetUserSetInfo brivel-no-such-user: ", 0), 0u) << err.message();
  EXPECT_EQ(err.message().find("Secret-Pa55"), std::string::npos) << err.message();
}

}  // namespace
}  // namespace brivel::platform
