// User-data scripts: the marker decides the interpreter and the file, the
// script runs in a background task counted in WaitGroup, and the plugin
// waits for it at most 5 seconds of agent time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "plugin/cloud/instance_identity.h"
#include "plugin/boot/plugin_main_cloudinit_user_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/plugin_test_machine.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"
#include "utils/wait_group.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::TestMachine;

const std::string kPs1 = kProg + "\\userdata\\script.ps1";
const std::string kBat = kProg + "\\userdata\\script.bat";
const std::string kRunRecord = kProg + "\\INSTANCE_i-unit\\USERDATA_RUN";

TEST(UserDataKind, MarkerAtTheFirstByteInAnyCase) {
  struct Case {
    const char* data;
    std::optional<bool> powershell;
    size_t marker_size;
  };
  const Case cases[] = {
      {"[PowerShell]\nWrite-Output x", true, 12},
      {"#powershell\r\nx", true, 11},
      {"[BAT]\r\necho x", false, 5},
      {"::BAT\r\necho x", false, 0},
      {" [bat]\r\necho x", std::nullopt, 0},
      {"powershell", std::nullopt, 0},
      {"[powershel", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto kind = UserDataKindOf(c.data);
    ASSERT_EQ(kind.has_value(), c.powershell.has_value()) << c.data;
    if (!kind) continue;
    EXPECT_EQ(kind->powershell, *c.powershell) << c.data;
    EXPECT_EQ(kind->marker_size, c.marker_size) << c.data;
    EXPECT_EQ(kind->file, *c.powershell ? "userdata\\script.ps1" : "userdata\\script.bat") << c.data;
  }
}

TEST(UserDataPlugin, RefusesWithoutRunningAnything) {
  PluginMachine pm;
  testing::InstallStandins(pm.machine(), {"cmd.exe", "powershell.exe"});
  struct Case {
    ParamList params;
    std::string error;
  };
  const Case cases[] = {
      {Strings{"userdata", " [bat]\r\necho x"}, "invalid userdata"},
      {Strings{"userdata", "echo x"}, "invalid userdata"},
      {Strings{"userdata"}, "Plugin_Main_CloudinitUserData has no user data"},
      {std::nullopt, "Plugin_Main_CloudinitUserData has no user data"},
      {Strings{"userdata", ""}, "<nil>"},
  };
  for (const auto& c : cases) {
    Plugin_Main_CloudinitUserData plugin(Record("Plugin_Main_CloudinitUserData", "Main", c.params));
    EXPECT_EQ(plugin.Execute().message().rfind(c.error, 0), 0u) << plugin.Execute().message();
  }
  EXPECT_FALSE(pm.Exists(kProg + "\\userdata"));
  EXPECT_TRUE(testing::ReadJournal(pm.machine()).empty());
  Plugin_Main_CloudinitUserData elsewhere(Record("Plugin_Main_CloudinitUserData", "IsoConfig", Strings{}));
  EXPECT_EQ(elsewhere.CheckParams().message(), "Plugin_Main_CloudinitUserData must run in Main");
}

// A machine whose PowerShell records its argument and then waits until the
// file "gate" exists in the machine directory; cmd is the stand-in.
struct UserDataMachine {
  TestMachine m;
  ~UserDataMachine() { SetInstanceIdentityProviderForTesting(nullptr); }
  explicit UserDataMachine(double time_scale) {
    SetInstanceIdentityProviderForTesting(
        []() -> Result<InstanceIdentity> { return InstanceIdentity{"i-unit", "127.0.0.2"}; });
    m.AddWindowsTree('c');
    m.settings()["agentPath"] = testing::kAgentExe;
    m.settings()["timeScale"] = time_scale;
    m.WriteFile(testing::kAgentExe, "");
    testing::InstallStandins(m, {"cmd.exe"});
    m.WriteFile("C:\\Windows\\System32\\powershell.exe",
                "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$BRIVEL_MACHINE/powershell.log\"\n"
                "while [ ! -e \"$BRIVEL_MACHINE/gate\" ]; do sleep 0.01; done\necho done; exit 1\n");
    chmod(m.Host("C:\\Windows\\System32\\powershell.exe").c_str(), 0755);
  }
};

// A PowerShell script that outlives the wait: the plugin returns with the
// task still counted; the task ends once the gate opens, with nobody waiting
// for its signal any more.
TEST(UserDataScripts, PowershellRunsInTheBackgroundCountedUntilItEnds) {
  UserDataMachine um(0);  // no waiting: the 5 seconds pass at once
  um.m.Activate();
  testing::LogCapture records;
  Plugin_Main_CloudinitUserData plugin(
      Record("Plugin_Main_CloudinitUserData", "Main", Strings{"userdata", "[PowerShell]\nWrite-Output hi"}));
  EXPECT_FALSE(plugin.Execute());
  EXPECT_EQ(utils::WaitGroup().Count(), 1);
  EXPECT_EQ(um.m.ReadFile(kRunRecord), "started");
  std::ofstream(um.m.root() + "/gate") << "";
  utils::WaitGroup().Wait();
  EXPECT_EQ(um.m.ReadFile(kRunRecord), "finished");
  EXPECT_EQ(utils::WaitGroup().Count(), 0);
  EXPECT_EQ(um.m.ReadFile(kPs1), "\nWrite-Output hi");
  EXPECT_EQ(testing::ReadHostFile(um.m.root() + "/powershell.log"), kPs1 + "\n");
  const Strings want = {
      "info script executing exceed 5s, execute the remaining tasks asynchronously",
      "info userdata stdout:done\\x0A stderr: err:exit status 1",
  };
  EXPECT_EQ(records.Records(), want);
}

// A batch script that ends within the wait: the plugin returns after it,
// its output already logged.
TEST(UserDataScripts, BatchEndingWithinTheWaitIsLoggedBeforeThePluginReturns) {
  UserDataMachine um(1000);  // the wait is long enough for any machine
  um.m.WriteFile(kPs1, "earlier");
  um.m.Activate();
  testing::LogCapture records;
  Plugin_Main_CloudinitUserData plugin(
      Record("Plugin_Main_CloudinitUserData", "Main", Strings{"userdata", "::BAT\r\necho hi\r\n"}));
  EXPECT_FALSE(plugin.Execute());
  EXPECT_EQ(utils::WaitGroup().Count(), 0);
  Strings log = records.Records();
  EXPECT_EQ(um.m.ReadFile(kBat), "::BAT\r\necho hi\r\n");
  EXPECT_EQ(um.m.ReadFile(kPs1), "earlier");  // the other kind's file stays
  auto cmd = testing::JournalOf(um.m, "cmd");
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(cmd[0].std_in, kBat + "\nexit\n");
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0].rfind("info userdata stdout:", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("hi"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(" err:<nil>"), std::string::npos) << log[0];
}

// At most once per instance: a record of an earlier start keeps the data
// from running again, whatever the data is now.
TEST(UserDataScripts, AnEarlierStartOfTheInstanceKeepsTheScriptFromRunningAgain) {
  const struct {
    const char* record;  // nullptr: a directory in the way, unreadable
    const char* level;
    const char* message;
  } cases[] = {
      {"finished", "info", "info the user data of this instance ran at an earlier boot"},
      {"started", "error", "error user data not run again: it started at an earlier boot and did not finish"},
      {"", "error", "error user data not run again: it started at an earlier boot and did not finish"},
      {nullptr, "error", "error user data not run again: its record cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record ? c.record : "unreadable");
    UserDataMachine um(1000);
    if (c.record) um.m.WriteFile(kRunRecord, c.record);
    else um.m.WriteFile(kRunRecord + "\\x", "");
    um.m.Activate();
    testing::LogCapture records;
    Plugin_Main_CloudinitUserData plugin(
        Record("Plugin_Main_CloudinitUserData", "Main", Strings{"userdata", "::BAT\r\necho hi\r\n"}));
    EXPECT_FALSE(plugin.Execute());
    EXPECT_TRUE(testing::ReadJournal(um.m).empty());
    EXPECT_FALSE(um.m.Exists(kBat));
    const Strings log = records.Records();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0].rfind(c.message, 0), 0u) << log[0];
  }
}

// A start that cannot be recorded starts nothing and fails, so the plugin
// is kept for a retry.
TEST(UserDataScripts, AStartThatCannotBeRecordedRunsNothing) {
  UserDataMachine um(1000);
  um.m.WriteFile(kProg + "\\INSTANCE_i-unit", "a file in the way of the instance directory");
  um.m.Activate();
  testing::LogCapture records;
  Plugin_Main_CloudinitUserData plugin(
      Record("Plugin_Main_CloudinitUserData", "Main", Strings{"userdata", "::BAT\r\necho hi\r\n"}));
  EXPECT_EQ(plugin.Execute().message(), "inner error happens");
  EXPECT_TRUE(testing::ReadJournal(um.m).empty());
  const Strings log = records.Records();
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0].rfind("error user data not started: its start cannot be recorded", 0), 0u) << log[0];
}

}  // namespace
}  // namespace brivel::plugin
