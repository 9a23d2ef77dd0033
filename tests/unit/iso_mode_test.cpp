// The dispatch of ISO-mode calls and the choice of the older agent copy,
// in-process: plugins are created by the real factory and dispatch, their
// work replaced by the framework's test hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "config/config.h"
#include "main/iso_mode.h"
#include "plugin/isoinit/agent_install.h"
#include "plugin/framework/plugin_factory.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/hives.h"
#include "tests/support/paths.h"
#include "tests/support/plugin_test_machine.h"

using brivel::testing::kProg;

namespace brivel::app {
namespace {

using Kind = IsoCall::Kind;
using Strings = std::vector<std::string>;

// What update_driver hands to its plugin in place of the words typed after it; both the resolving
// and the dispatch test expect exactly this list.
const Strings kUpdateDriverParams = {"brivel.exe", "initialize", "windowsxxx", "hvm", "force"};

// Resolves without running anything. The verb and the command word match by exact case: "Ntp" is
// unsupported and "Config" is nothing at all. Length matters as well: config with no third word
// gives kNothing, while config windowsXXX with no command gives kUnsupported.
TEST(ResolveIsoCall, FollowsTheVerbAndTheCommandTable) {
  struct Case {
    Strings args;
    Kind kind;
    std::string run_plugin;
    Strings run_params;
    std::string queue_plugin;
    Strings queue_params;
    // Defaults to false so that just the passwd row, whose parameters carry a password, has to
    // name it.
    bool remove_assist_log = false;
  };
  const std::string prog = "X:\\zorvik\\brivel\\brivel_new.exe";
  const Case cases[] = {
      {{prog, "config", "windowsXXX", "ntp", "10.0.0.1"}, Kind::kQueue, "", {}, "Plugin_Main_ConfigNtp",
       {"ntp", "10.0.0.1"}},
      {{prog, "config", "windowsXXX", "passwd", "bob", "cHc="}, Kind::kQueue, "", {}, "Plugin_Main_Chpwd",
       {"passwd", "bob", "cHc="}, true},
      {{prog, "config", "windowsXXX", "hostname", "web-1"}, Kind::kRunThenQueue, "Plugin_IsoConfig_Hostname",
       {"hostname", "web-1"}, "Plugin_Main_ConfigHostname", {"hostname", "web-1"}},
      {{prog, "config", "windowsXXX", "update_driver", "a", "b"}, Kind::kRunThenExit,
       "Plugin_IsoConfig_InstallDriver", kUpdateDriverParams, "", {}},
      {{prog, "config", "windowsXXX", "install_os_drivers", "e30="}, Kind::kRunAndReturn,
       "Plugin_IsoConfig_UpdateDriver", {"install_os_drivers", "e30="}, "", {}},
      {{prog, "config", "windowsXXX", "timezone_clock", "Beijing", "utc"}, Kind::kRunAndReturn,
       "Plugin_IsoConfig_TimezoneClock", {"timezone_clock", "Beijing", "utc"}, "", {}},
      // The whole command line, the program path first.
      {{prog, "initialize", "windowsxxx", "hvm"}, Kind::kInitialize, "Plugin_IsoConfig_InstallDriver",
       {prog, "initialize", "windowsxxx", "hvm"}, "", {}},
      {{prog, "config", "windowsXXX", "Ntp", "10.0.0.1"}, Kind::kUnsupported, "", {}, "", {}},
      {{prog, "config", "windowsXXX"}, Kind::kUnsupported, "", {}, "", {}},
      {{prog, "config"}, Kind::kNothing, "", {}, "", {}},
      {{prog, "initialize"}, Kind::kNothing, "", {}, "", {}},
      {{prog, "Config", "windowsXXX", "ntp", "10.0.0.1"}, Kind::kNothing, "", {}, "", {}},
      {{prog, "brivel"}, Kind::kNothing, "", {}, "", {}},
      {{prog}, Kind::kNothing, "", {}, "", {}},
  };
  for (const auto& c : cases) {
    // The joined command line labels a failure, since the rows have no names of their own.
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    IsoCall call = ResolveIsoCall(c.args);
    EXPECT_EQ(call.kind, c.kind);
    EXPECT_EQ(call.run_plugin, c.run_plugin);
    EXPECT_EQ(call.run_params, c.run_params);
    EXPECT_EQ(call.queue_plugin, c.queue_plugin);
    EXPECT_EQ(call.queue_params, c.queue_params);
    EXPECT_EQ(call.remove_assist_log, c.remove_assist_log);
  }
}

// A plugin the factory makes for a record in `stage`.
void ExpectPluginOfStage(const std::string& name, const std::string& stage) {
  // The record is filled just far enough for the factory: a name, its stage and a valid frequency.
  // A name the factory doesn't know fails here, so a typing error in the command table shows up
  // without running the plugin.
  plugin::Plugin record;
  record.Name = name;
  record.Stage = stage;
  record.Frequency = std::string(plugin::kFrequencyFirstStart);
  auto made = plugin::createPlugin(record);
  ASSERT_TRUE(made.ok()) << name << ": " << made.error().message();
  // The stage is also the second part of the name: Plugin_IsoConfig_Hostname gives "IsoConfig" at
  // index 1. Name and record must agree on it.
  EXPECT_EQ(plugin::SplitName(name).at(1), stage) << name;
}

// Walks the real command table, so a new command is covered as soon as it is listed there; the
// count of 24 must then be raised with it.
TEST(ResolveIsoCall, EveryConfigCommandQueuesMainOrRunsIsoConfigPlugins) {
  auto words = ConfigCommandWords();
  EXPECT_EQ(words.size(), 24u);
  // A set drops repeats, so equal sizes mean that no word is listed twice.
  EXPECT_EQ(std::set<std::string_view>(words.begin(), words.end()).size(), words.size());
  for (auto word : words) {
    // No arguments follow the word, so the plugins must be chosen by the word alone.
    IsoCall call = ResolveIsoCall({"p", "config", "w", std::string(word)});
    EXPECT_NE(call.kind, Kind::kUnsupported) << word;
    EXPECT_FALSE(call.run_plugin.empty() && call.queue_plugin.empty()) << word;
    // A command may have both plugins, as hostname does, and each must then belong to its own
    // stage: the immediate one to IsoConfig, the queued one to Main.
    if (!call.run_plugin.empty()) ExpectPluginOfStage(call.run_plugin, "IsoConfig");
    if (!call.queue_plugin.empty()) ExpectPluginOfStage(call.queue_plugin, "Main");
  }
}

// Either reason is enough to forward: 2008 and 2003 do so even on KVM, and win10 does so on Xen.
// An empty vendor id counts as another hypervisor, and the vendor is compared without regard to
// case, as the kvmkvmkvm row shows.
TEST(ShouldForwardToOldbrivel, OldReleasesAndOtherHypervisorsNeedTheOldAgent) {
  struct Case {
    const char* version;
    const char* vendor;
    bool forward;
  } cases[] = {
      {"2008", "KVMKVMKVM", true},      {"2003", "KVMKVMKVM", true},     {"win10", "XenVMMXenVMM", true},
      {"2019", "ZorvikKVM", false},     {"win7", "KVMKVMKVM", false},    {"2019", "", true},
      {"2022", "Microsoft Hv", true},   {"win11", "kvmkvmkvm", false},
  };
  for (const auto& c : cases) {
    // The configuration is global to the process and keeps these values after the test, which is
    // why the fixture below sets every field it depends on.
    config::globalCfg.Version = c.version;
    config::globalCfg.HyperVisorVendorId = c.vendor;
    EXPECT_EQ(plugin::ShouldForwardToOldbrivel(), c.forward) << c.version << " " << c.vendor;
  }
}

// An ISO environment whose IsoInit stage has run, the guest on c.
class IsoDispatchTest : public ::testing::Test {
 protected:
  IsoDispatchTest() {
    testing::WriteHive(m_.machine(), testing::HivePath('c', "SYSTEM"),
                       std::string(testing::kBasicSystemHive) + "[]\n\"brivel.inst\"=dword:1\n");
    config::globalCfg.IsIsoMode = true;
    config::globalCfg.Version = "2019";
    config::globalCfg.HyperVisorVendorId = "KVMKVMKVM";
  }

  // The records the hook saw, one JSON text per line; written by a child
  // process as well as by this one.
  std::string HookFile() { return m_.machine().root() + "/hook.jsonl"; }
  // The hook makes its error at each call: an error held by a hook that
  // never runs would be one nobody looks at.
  plugin::ExecuteHook JournalingHook(const Error& result) {
    // The error is taken apart here and its pieces are captured by value, because the hook
    // outlives both this call and the caller's Error. An Error converts to true when it holds a
    // failure.
    std::string path = HookFile();
    const bool failed = static_cast<bool>(result);
    const uint32_t code = result.system_code();
    const std::string message = result.message();
    return [path, failed, code, message](const plugin::IPlugin& p) {
      // The temporary stream is closed at the end of the statement, so the record is in the file
      // before the child process exits and the parent can read it.
      std::ofstream(path, std::ios::app) << p.GetPlugJson() << "\n";
      return failed ? Error::System(code, message) : Error();
    };
  }
  // The child's standard output goes to a file, for its exit line.
  std::string OutFile() { return m_.machine().root() + "/stdout.txt"; }
  // Call it only inside an EXPECT_EXIT statement, where it affects the child; in the test process
  // it would swallow the test output. Mode "w" empties the file, so a later case can't read the
  // line of an earlier one.
  void RedirectStdout() {
    // An abort ends the child by a signal, which ExitedWithCode does not accept, so a failed
    // redirect can't pass as a result.
    if (std::freopen(OutFile().c_str(), "w", stdout) == nullptr) std::abort();
  }
  std::string ExitLine() { return testing::ReadHostFile(OutFile()); }

  // Reads the whole journal anew at each call. A file that doesn't exist yet gives an empty list,
  // which is how a test sees that no plugin ran.
  std::vector<nlohmann::json> Hooked() {
    std::vector<nlohmann::json> out;
    std::ifstream in(HookFile());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  plugin::PluginMachine m_;
};

TEST_F(IsoDispatchTest, OutsideIsoModeNothingRuns) {
  // Undoes what the constructor set; the hook is still installed, so a plugin that ran by mistake
  // would leave a record.
  config::globalCfg.IsIsoMode = false;
  plugin::SetExecuteHookForTesting(JournalingHook(Error()));
  EXPECT_TRUE(RunInIsoMode({"p", "config", "w", "pagefile"}).ok());
  EXPECT_TRUE(Hooked().empty());
}

// Command words and the plugins they run at once, shared by the success and the failure test. The
// names don't always follow the word: install_os_drivers runs UpdateDriver.
const std::pair<const char*, const char*> kOfflineCommands[] = {
    {"d2sfix", "Plugin_IsoConfig_D2sFix"},
    {"pagefile", "Plugin_IsoConfig_Pagefile"},
    {"extend_sysvol", "Plugin_IsoConfig_ExtendSysvol"},
    {"timezone_clock", "Plugin_IsoConfig_TimezoneClock"},
    {"detect_os_version", "Plugin_IsoConfig_DetectOSVersion"},
    {"install_os_drivers", "Plugin_IsoConfig_UpdateDriver"},
};

// These commands come back to the caller instead of ending the process, so they run here without a
// child.
TEST_F(IsoDispatchTest, OfflineCommandsThatSucceedReturn) {
  plugin::SetExecuteHookForTesting(JournalingHook(Error()));
  for (const auto& [word, name] : kOfflineCommands) {
    EXPECT_TRUE(RunInIsoMode({"p", "config", "w", word, "v1", "v2"}).ok()) << word;
    // The journal is not cleared between commands, so the newest record is the last one.
    auto seen = Hooked();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["name"], name);
    EXPECT_EQ(seen.back()["stage"], "IsoConfig");
    EXPECT_EQ(seen.back()["params"], nlohmann::json({word, "v1", "v2"}));
  }
  // One record for each of the six table rows: no command ran its plugin twice. A new row changes
  // this number.
  EXPECT_EQ(Hooked().size(), 6u);
  // Offline commands leave nothing for the first boot, so the queue file must not appear.
  EXPECT_FALSE(m_.Exists(kProg + "\\GSHELL_Main"));
}

using IsoDispatchDeathTest = IsoDispatchTest;

// A change not made is never answered as success, nor silently.
TEST_F(IsoDispatchDeathTest, OfflineCommandsThatFailExitWithTheirError) {
  for (const auto& [word, name] : kOfflineCommands) {
    // The hook appends, so the journal is removed before each command for the count of one below
    // to hold.
    std::remove(HookFile().c_str());
    // The statement runs in a child process, so the hook and the redirected output set there don't
    // reach this one. What the child did is seen through its exit code and the two files.
    EXPECT_EXIT(
        {
          RedirectStdout();
          plugin::SetExecuteHookForTesting(JournalingHook(Error::System(112, "disk full on purpose")));
          Discard(RunInIsoMode({"p", "config", "w", word, "v1"}));
        },
        ::testing::ExitedWithCode(112), "")
        << word;
    // The error's system code appears twice, as the exit code and in the printed line: 112 gives
    // "112:failed".
    EXPECT_EQ(ExitLine(), "112:failed") << word;
    auto seen = Hooked();
    ASSERT_EQ(seen.size(), 1u) << word;
    EXPECT_EQ(seen[0]["name"], name);
  }
}

// Both routes end in the InstallDriver plugin but with different parameters: update_driver drops
// "more words" for the fixed list, while initialize passes the command line as it stands, program
// path included.
TEST_F(IsoDispatchDeathTest, DriverCommandsExitWithTheirPluginsResult) {
  struct Case {
    Strings args;
    Strings params;
    int code;
    const char* line;
  };
  const std::string prog = "X:\\zorvik\\brivel\\brivel_new.exe";
  const Case cases[] = {
      {{prog, "config", "windowsXXX", "update_driver", "more", "words"}, kUpdateDriverParams, 87, "87:failed"},
      {{prog, "initialize", "windowsxxx", "hvm"}, {prog, "initialize", "windowsxxx", "hvm"}, 87, "87:failed"},
  };
  for (const auto& c : cases) {
    std::remove(HookFile().c_str());
    EXPECT_EXIT(
        {
          RedirectStdout();
          plugin::SetExecuteHookForTesting(JournalingHook(Error::System(87, "bad parameter on purpose")));
          Discard(RunInIsoMode(c.args));
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(ExitLine(), c.line);
    auto seen = Hooked();
    ASSERT_EQ(seen.size(), 1u) << c.args[1];
    EXPECT_EQ(seen[0]["name"], "Plugin_IsoConfig_InstallDriver");
    EXPECT_EQ(seen[0]["params"], nlohmann::json(c.params));
  }
}

// The first-boot record is queued only after the offline change was made.
TEST_F(IsoDispatchDeathTest, HostnameIsQueuedOnlyWhenTheOfflineChangeWasMade) {
  const std::string queue_file = kProg + "\\GSHELL_Main";
  struct Case {
    Error offline;
    int code;
    const char* line;
  };
  // The failing row must come first. Both rows share one machine, and the queue file left by the
  // successful one would break the check that none exists.
  const Case cases[] = {
      {Error::System(5, "denied on purpose"), 5, "5:failed"},
      {Error(), 0, "0:success"},
  };
  for (const auto& c : cases) {
    Discard(c.offline);  // looked at in the child
    std::remove(HookFile().c_str());
    EXPECT_EXIT(
        {
          RedirectStdout();
          plugin::SetExecuteHookForTesting(JournalingHook(c.offline));
          Discard(RunInIsoMode({"p", "config", "windowsXXX", "hostname", "web-1"}));
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(ExitLine(), c.line);
    auto seen = Hooked();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["name"], "Plugin_IsoConfig_Hostname");
    EXPECT_EQ(seen[0]["params"], nlohmann::json({"hostname", "web-1"}));
    if (c.code != 0) {
      EXPECT_FALSE(m_.Exists(queue_file));
      continue;
    }
    // The child wrote the queue into the machine's files, so it can be read here after the child
    // has ended. The record names the Main plugin, not the IsoConfig one that just ran, and
    // repeats the same parameters.
    auto queue = m_.ReadList(queue_file);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Name, "Plugin_Main_ConfigHostname");
    EXPECT_EQ(queue[0].Params, (Strings{"hostname", "web-1"}));
  }
}

}  // namespace
}  // namespace brivel::app
