// The log records of the network plugins, captured while they run in an
// emulated machine with a stand-in powershell.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "config/config.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::TestMachine;

// A machine whose agent lives in kProg, with a stand-in powershell.exe that
// answers as `answers` say.
void Prepare(TestMachine& m, const nlohmann::json& answers) {
  m.settings()["agentPath"] = testing::kAgentExe;
  m.WriteFile(testing::kAgentExe, "");
  testing::InstallStandins(m, {"powershell.exe"});
  testing::ScriptStandin(m, "powershell", answers);
}

// A case in `m`, made the test's machine, for a guest of `version` and the
// instance i-abc123, its records captured.
class GuestCase {
 public:
  GuestCase(TestMachine& m, const std::string& version) {
    m.Activate();
    config::globalCfg.Version = version;
    SetInstanceIdentityProviderForTesting(
        [] { return Result<InstanceIdentity>(InstanceIdentity{"i-abc123", "127.0.0.2"}); });
  }

  // The records as "level message", in order. A record holding a line break
  // would show as a second, unparsed line.
  Strings Records() const { return records_.Records({.join_continuations = false}); }

 private:
  testing::LogCapture records_;
};

TEST(PluginNetworkLog, ScriptsAndTheirOutcomeAreLogged) {
  TestMachine m;
  Prepare(m, nlohmann::json::array({{{"argsContain", "Route add"}, {"stdout", "route ok"}},
                                    {{"argsContain", "source = dhcp"}, {"stdout", "dhcp ok"}}}));
  GuestCase guest(m, "win7");
  EXPECT_FALSE(ExecutePlugin("Plugin_Main_ConfigRoute", "Frequency_FirstStart", 0, 0,
                             Strings{"route", "10.8.0.0", "16", "10.0.0.1"}));
  EXPECT_FALSE(ExecutePlugin("Plugin_Main_NetworkClean", "Frequency_FirstStart", 0, 0, Strings{"network_clean"}));
  EXPECT_FALSE(ExecutePlugin("Plugin_Main_NetworkReset", "Frequency_FirstStart", 0, 0, Strings{"network_reset"}));
  EXPECT_EQ(guest.Records(), (Strings{
                            "info Start Execute plugin Plugin_Main_ConfigRoute",
                            "info CmdLine=$gate = \"10.0.0.1\"; $dest = \"10.8.0.0\"; $mask = \"255.255.0.0\"; "
                            "Route delete -p $dest; Route add -p $dest mask $mask $gate",
                            "info stdout:route ok stderr: err:<nil>",
                            "info Start Execute plugin Plugin_Main_NetworkClean",
                            "info stdout:dhcp ok stderr: err:<nil>",
                            "info Start Execute plugin Plugin_Main_NetworkReset",
                        }));
}

TEST(PluginNetworkLog, FailuresAreLoggedAndRefusedValuesCannotForgeARecord) {
  TestMachine m;
  Prepare(m, nlohmann::json::array({{{"exitCode", 1}, {"stdout", "can not find index for mac"}, {"stderr", "boom"}}}));
  GuestCase guest(m, "2019");
  EXPECT_EQ(ExecutePlugin("Plugin_Main_ConfigDNS", "Frequency_FirstStart", 0, 0,
                          Strings{"dns", "00:16:3e:0a:0b:0c", "10.0.0.53", "10.0.0.54"})
                .exit_status(),
            1);
  EXPECT_TRUE(ExecutePlugin("Plugin_Main_CondigIP", "Frequency_FirstStart", 0, 0,
                            Strings{"ip", "00:16:3e:0a:0b:0c\r\n[pid=1,iso=0][x][1][info] forged", "", "10.0.0.2",
                                    "255.255.255.0", "10.0.0.1"}));
  Strings records = guest.Records();
  ASSERT_EQ(records.size(), 6u) << ::testing::PrintToString(records);
  EXPECT_EQ(records[0], "info Start Execute plugin Plugin_Main_ConfigDNS");
  EXPECT_EQ(records[1].rfind("info CmdLine=$mac_addr = \"00:16:3e:0a:0b:0c\"; $dns1 = \"10.0.0.53\"; ", 0), 0u)
      << records[1];
  EXPECT_EQ(records[2], "info stdout:can not find index for mac stderr:boom err:exit status 1");
  EXPECT_EQ(records[3], "error plugin Plugin_Main_ConfigDNS execute failed! exit status 1");
  EXPECT_EQ(records[4], "info Start Execute plugin Plugin_Main_CondigIP");
  EXPECT_EQ(records[5],
            "error plugin Plugin_Main_CondigIP execute failed! Plugin_Main_CondigIP invalid MAC address: "
            "00:16:3e:0a:0b:0c\\x0D\\x0A[pid=1,iso=0][x][1][info] forged");
  // Only the DNS script ran, and only its failure waits for a retry: the
  // refused value would be refused again.
  EXPECT_EQ(testing::JournalOf(m, "powershell").size(), 1u);
  std::string failed = m.ReadFile(kProg + "\\INSTANCE_i-abc123\\FAILED_PLUGIN");
  EXPECT_NE(failed.find("Plugin_Main_ConfigDNS"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("Plugin_Main_CondigIP"), std::string::npos) << failed;
}

}  // namespace
}  // namespace brivel::plugin
