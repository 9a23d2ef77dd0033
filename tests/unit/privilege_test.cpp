/*
 * Checks privilege handling from the name up to the process token. A name is looked up to get its
 * LUID, and the token then switches the privilege with that LUID on or off; EnablePrivilege does
 * both in one call. Error converts to true on failure, so EXPECT_FALSE around a call means that it
 * succeeded.
 */
#include "platform/privilege.h"

#include <gtest/gtest.h>

#include "platform/win_errors.h"
#include "utils/privilege.h"

namespace brivel {
namespace {

TEST(LookupPrivilegeValue, KnowsWindowsNamesAndLuids) {
  struct Case {
    const char* name;
    uint32_t luid;
  };
  // The last entry is in lower case: names match without regard to case.
  const Case cases[] = {
      {"SeSecurityPrivilege", 8},  {"SeTakeOwnershipPrivilege", 9}, {"SeSystemtimePrivilege", 12},
      {"SeBackupPrivilege", 17},   {"SeRestorePrivilege", 18},      {"SeShutdownPrivilege", 19},
      {"SeDebugPrivilege", 20},    {"SeChangeNotifyPrivilege", 23}, {"sebackupprivilege", 17},
  };
  for (const auto& c : cases) {
    auto luid = platform::LookupPrivilegeValue(c.name);
    ASSERT_TRUE(luid.ok()) << c.name;
    EXPECT_EQ(luid.value().low, c.luid) << c.name;
    EXPECT_EQ(luid.value().high, 0) << c.name;
  }
  // SeBackup is a mere prefix of a known name and must not match.
  for (const char* bad : {"SeNoSuchPrivilege", "", "SeBackup"})
    EXPECT_EQ(platform::LookupPrivilegeValue(bad).error().system_code(), win_error::kNoSuchPrivilege) << bad;
}

TEST(ProcessToken, AdjustsKnownPrivilegesOnly) {
  auto token = platform::ProcessToken::OpenCurrent();
  ASSERT_TRUE(token.ok());
  EXPECT_FALSE(token.value().AdjustPrivilege({18, 0}, platform::kSePrivilegeEnabled));
  EXPECT_FALSE(token.value().AdjustPrivilege({18, 0}, 0));
  // An unknown LUID and an unsupported attribute value are refused with the same code.
  EXPECT_EQ(token.value().AdjustPrivilege({999, 0}, 0).system_code(), win_error::kInvalidParameter);
  EXPECT_EQ(token.value().AdjustPrivilege({18, 0}, 0x80).system_code(), win_error::kInvalidParameter);
  // Moving hands over the handle: the old token must report an invalid handle while the new one
  // keeps working.
  platform::ProcessToken moved = std::move(token.value());
  EXPECT_EQ(token.value().AdjustPrivilege({18, 0}, 0).system_code(), win_error::kInvalidHandle);
  EXPECT_FALSE(moved.AdjustPrivilege({18, 0}, 0));
}

TEST(EnablePrivilege, EnablesAndDisablesGrantedPrivileges) {
  EXPECT_FALSE(utils::EnablePrivilege("SeRestorePrivilege", true));
  EXPECT_FALSE(utils::EnablePrivilege("SeBackupPrivilege", true));
  EXPECT_FALSE(utils::EnablePrivilege("SeBackupPrivilege", false));
}

TEST(EnablePrivilege, UnknownNameKeepsTheLookupError) {
  Error err = utils::EnablePrivilege("SeMadeUpPrivilege", true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("error looking up privilege LUID: ", 0), 0u) << err.message();
  EXPECT_EQ(err.system_code(), win_error::kNoSuchPrivilege);
}

}  // namespace
}  // namespace brivel
