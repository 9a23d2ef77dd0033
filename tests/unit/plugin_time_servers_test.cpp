// The time, activation and update server plugins in an emulated machine:
// stand-in tools journal what ran, the live SOFTWARE hive holds the update
// policy, and timeScale 0 makes the agent's waits cost no time while its
// clock still moves on by them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/boot/plugin_main_chpwd.h"
#include "plugin/boot/plugin_main_config_kms.h"
#include "plugin/boot/plugin_main_config_ntp.h"
#include "plugin/boot/plugin_main_config_wsus.h"
#include "tests/support/hives.h"
#include "tests/support/plugin_test_machine.h"
#include "tests/support/plugin_timed_run.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using nlohmann::json;
using std::string_literals::operator""s;
using Strings = std::vector<std::string>;
using testing::JournalOf;
using testing::ScriptStandin;

// The start of each command the KMS plugin hands to PowerShell; the test appends -skms with the
// server, or -ato. The ${env:windir} part is left for PowerShell to expand, so the journal shows
// it literally.
constexpr char kSlmgr[] = "& cmd /c cscript ${env:windir}\\system32\\slmgr.vbs ";

// A running Windows on c with stand-ins for every tool these plugins may
// start, so a test sees any start, wanted or not.
class Guest {
 public:
  // A given hive text is written before Activate(), so the SOFTWARE hive is in place when the
  // machine goes live. With an empty text the constructor writes no hive of its own.
  explicit Guest(const std::string& software_hive = "") {
    machine_.AddWindowsTree('c');
    machine_.settings()["timeScale"] = 0;
    testing::InstallStandins(machine_, {"cmd.exe", "w32tm.exe", "powershell.exe", "net.exe", "cscript.exe"});
    if (!software_hive.empty()) testing::WriteHive(machine_, testing::HivePath('c', "SOFTWARE"), software_hive);
    machine_.Activate();
  }
  testing::TestMachine& machine() { return machine_; }

 private:
  testing::TestMachine machine_;
};

// The list is split at the commas, each piece gets the suffix ,0x9 and the pieces are joined with
// blanks. So "ntp1,ntp2," gives three pieces, the last one empty, and ends in a bare ",0x9".
TEST(ConfigNtp, TurnsTheServerListIntoPeersOfOneCommandLine) {
  struct Case {
    std::string servers;
    std::string peers;
  } cases[] = {
      {"ntp1,ntp2", "ntp1,0x9 ntp2,0x9"},
      {"10.1.2.3", "10.1.2.3,0x9"},
      {"ntp1,ntp2,", "ntp1,0x9 ntp2,0x9 ,0x9"},
  };
  for (const auto& c : cases) {
    // A fresh machine for each case keeps the journal to that case's calls, which the counts of 1
    // below rely on.
    Guest guest;
    Plugin_Main_ConfigNtp plugin(Record("Plugin_Main_ConfigNtp", "Main", Strings{"ntp", c.servers}));
    TimedRun run = ExecuteTimed(plugin);
    EXPECT_FALSE(run.error) << c.servers << ": " << run.error.message();
    ExpectWaited(run, 0);
    auto cmd = JournalOf(guest.machine(), "cmd");
    ASSERT_EQ(cmd.size(), 1u) << c.servers;
    // cmd gets the w32tm line and then exit. The quotes around the peer list matter because it
    // contains blanks: in the w32tm entry below they are gone and the list has arrived as one
    // argument.
    EXPECT_EQ(cmd[0].commands,
              (Strings{"w32tm /config /manualpeerlist:\"" + c.peers + "\" /syncfromflags:manual /update", "exit"}));
    auto w32tm = JournalOf(guest.machine(), "w32tm");
    ASSERT_EQ(w32tm.size(), 1u);
    EXPECT_EQ(w32tm[0].args,
              (Strings{"/config", "/manualpeerlist:" + c.peers, "/syncfromflags:manual", "/update"}));
  }
}

// A stopped or disabled time service makes w32tm fail; the plugin only
// reconfigures, so it retries, fails and starts nothing else.
TEST(ConfigNtp, ThreeFailedAttemptsWaitNineSecondsAndReturnTheLastError) {
  Guest guest;
  // This single answer has no limit on its uses, so all three attempts fail alike.
  ScriptStandin(guest.machine(), "w32tm",
                json::array({{{"exitCode", 38},
                              {"stdout", "The following error occurred: The service has not been started. "
                                         "(0x80070426)\r\n"}}}));
  Plugin_Main_ConfigNtp plugin(Record("Plugin_Main_ConfigNtp", "Main", Strings{"ntp", "ntp1,ntp2"}));
  TimedRun run = ExecuteTimed(plugin);
  ASSERT_TRUE(run.error);
  // The exit status of w32tm has to come through cmd to the plugin's error unchanged.
  EXPECT_EQ(run.error.exit_status(), 38);
  ExpectWaited(run, 9);
  Strings tools;
  for (const auto& e : testing::ReadJournal(guest.machine())) tools.push_back(e.tool);
  // In each pair w32tm stands first, because the entry of cmd follows that of the tool it ran.
  // Three pairs are three attempts, and no net or other tool appears that could start the service.
  EXPECT_EQ(tools, (Strings{"w32tm", "cmd", "w32tm", "cmd", "w32tm", "cmd"}));
}

// A failed -skms is not fatal: the result depends on activation alone. The expected wait is one
// second more than the number of failed activations: 1 + 1 = 2, 1 + 0 = 1 and 1 + 3 = 4.
TEST(ConfigKms, SetsTheServerOnceAndActivatesUntilOneAttemptSucceeds) {
  struct Case {
    const char* what;
    int skms_exit;
    int ato_failures;  // before the answers succeed
    bool ok;
    size_t ato_runs;
    int waited;
  } cases[] = {
      {"second activation succeeds", 0, 1, true, 2, 2},
      {"server setting fails alone", 1, 0, true, 1, 1},
      {"every activation fails", 0, 3, false, 3, 4},
  };
  for (const auto& c : cases) {
    Guest guest;
    // The -ato failures are used up first, then the last rule answers with success. With
    // ato_failures 0 the failing rule must never apply, so the first activation succeeds.
    ScriptStandin(guest.machine(), "powershell",
                  json::array({{{"argsContain", "-skms"}, {"exitCode", c.skms_exit}},
                               {{"argsContain", "-ato"},
                                {"times", c.ato_failures},
                                {"exitCode", 1},
                                {"stdout", "Error: 0xC004F074 No Key Management Service could be contacted.\r\n"}},
                               {{"argsContain", "-ato"}, {"stdout", "Product activated successfully.\r\n"}}}));
    Plugin_Main_ConfigKms plugin(Record("Plugin_Main_ConfigKms", "Main", Strings{"kms", "kms.example.com:1688"}));
    TimedRun run = ExecuteTimed(plugin);
    EXPECT_EQ(run.error.ok(), c.ok) << c.what << ": " << run.error.message();
    ExpectWaited(run, c.waited, c.what);
    Strings commands;
    for (const auto& e : JournalOf(guest.machine(), "powershell")) {
      EXPECT_EQ(e.args.size(), 1u) << c.what;
      // EXPECT_EQ lets the test go on after a mismatch, so an entry without arguments must not be
      // indexed.
      if (!e.args.empty()) commands.push_back(e.args[0]);
    }
    Strings want = {kSlmgr + "-skms kms.example.com:1688"s};
    // resize appends ato_runs copies of the activation command. For two runs the list is one -skms
    // followed by two -ato, which also proves that the server is set just once.
    want.resize(1 + c.ato_runs, kSlmgr + "-ato"s);
    EXPECT_EQ(commands, want) << c.what;
  }
}

// The server values go into the policy key and UseWUServer into its AU subkey. A missing key is an
// error and is not created. When only AU is missing, the server values are written and stay,
// although the plugin returns an error.
TEST(ConfigWsus, WritesThePolicyOnlyIntoKeysThatExist) {
  const std::string kPolicy = "Policies\\Microsoft\\Windows\\WindowsUpdate";
  // Characters a command line would treat specially; the value must reach the registry unchanged.
  const std::string kServer = "http://wsus.example.com:8530/?a=1&b=\"x\"";
  struct Case {
    const char* what;
    std::string hive;
    bool ok;
    bool server_written;
    bool au_written;
  } cases[] = {
      {"both keys", "[" + kPolicy + "]\n\"Other\"=\"kept\"\n[" + kPolicy + "\\AU]\n", true, true, true},
      {"policy key missing", "[Policies\\Microsoft\\Windows]\n", false, false, false},
      {"only AU missing", "[" + kPolicy + "]\n", false, true, false},
  };
  for (const auto& c : cases) {
    Guest guest(c.hive);
    const std::string hive = testing::HivePath('c', "SOFTWARE");
    const std::string before = testing::DumpHive(guest.machine(), hive);
    {
      // The inner block destroys the plugin before the hive is read.
      Plugin_Main_ConfigWsus plugin(Record("Plugin_Main_ConfigWsus", "Main", Strings{"wsus", kServer}));
      Error err = plugin.Execute();
      EXPECT_EQ(err.ok(), c.ok) << c.what;
      // 2 is the Windows code for file not found, which registry calls also return for a missing
      // key.
      EXPECT_EQ(err.system_code(), c.ok ? 0u : 2u) << c.what << ": " << err.message();
    }
    auto get = [&](const std::string& key, const std::string& name) {
      return testing::ReadHiveString(guest.machine(), hive, key, name);
    };
    if (c.server_written) {
      EXPECT_EQ(get(kPolicy, "WUServer"), kServer) << c.what;
      EXPECT_EQ(get(kPolicy, "WUStatusServer"), kServer) << c.what;
    } else {
      // Comparing whole dumps also catches a key created by mistake, which reading single values
      // would miss.
      EXPECT_EQ(testing::DumpHive(guest.machine(), hive), before) << c.what;
    }
    EXPECT_EQ(testing::ReadHiveInteger(guest.machine(), hive, kPolicy + "\\AU", "UseWUServer"),
              c.au_written ? std::optional<uint64_t>(1) : std::nullopt)
        << c.what;
    if (c.ok) {
      // A value that was there before has to survive, so the key is added to and not replaced.
      EXPECT_EQ(get(kPolicy, "Other"), "kept");
    }
    EXPECT_TRUE(testing::ReadJournal(guest.machine()).empty()) << c.what;
  }
}

// Whatever an interpreter or net would act on is refused before any tool
// starts. The account name reaches net alone as one argument, so only what
// Windows forbids in account names is refused there (& % $ ` ' are inert,
// plugin_password_test shows them arrive unchanged).
TEST(ServerAndAccountValues, HostileValuesAreRefusedAndNothingRuns) {
  // account_refused is false where the value is a legal account name; the password plugin skips
  // those. The s suffix on the value with a NUL keeps the bytes after it, which a plain literal
  // would lose.
  struct Case {
    std::string value;
    bool account_refused;
  } cases[] = {
      {"ntp1\"", true},         {"ntp1'", false},         {"ntp1;calc", true},  {"ntp1&calc", false},
      {"ntp1|calc", true},      {"$(calc)", false},       {"`calc`", false},    {"%COMSPEC%", false},
      {"ntp1\r\nntp2", true},   {"ntp1\nntp2", true},     {"ntp1\0x"s, true},   {std::string(300, 'a'), true},
      {"/delete", true},        {"ntp1 /update", true},  {"a>b", true},
  };
  struct Target {
    std::string name;
    // The lambdas capture nothing and so convert to this plain function pointer. Returning the
    // base type lets one loop run three plugin classes.
    std::unique_ptr<IPlugin> (*make)(const std::string& value);
  } targets[] = {
      {"Plugin_Main_ConfigNtp",
       [](const std::string& v) -> std::unique_ptr<IPlugin> {
         return std::make_unique<Plugin_Main_ConfigNtp>(Record("Plugin_Main_ConfigNtp", "Main", Strings{"ntp", v}));
       }},
      {"Plugin_Main_ConfigKms",
       [](const std::string& v) -> std::unique_ptr<IPlugin> {
         return std::make_unique<Plugin_Main_ConfigKms>(Record("Plugin_Main_ConfigKms", "Main", Strings{"kms", v}));
       }},
      {"Plugin_Main_Chpwd",
       [](const std::string& v) -> std::unique_ptr<IPlugin> {
         return std::make_unique<Plugin_Main_Chpwd>(Record("Plugin_Main_Chpwd", "Main", Strings{"passwd", v, "c2VjcmV0"}));
       }},
  };
  // One machine serves all targets, since a single tool start by any of them would break the empty
  // journal checked at the end.
  Guest guest;
  for (const auto& t : targets) {
    for (const auto& c : cases) {
      if (t.name == "Plugin_Main_Chpwd" && !c.account_refused) continue;
      const std::string shown = utils::PrintableValue(c.value);
      Error err = t.make(c.value)->Execute();
      ASSERT_TRUE(err) << t.name << " took " << shown;
      // 87 is the Windows code for an invalid parameter.
      EXPECT_EQ(err.system_code(), 87u);
      // rfind with position 0 matches at the start only, so the message must begin with the
      // plugin's own name.
      EXPECT_EQ(err.message().rfind(t.name + " invalid ", 0), 0u) << err.message();
      EXPECT_NE(err.message().find(": " + shown), std::string::npos) << err.message();
    }
  }
  EXPECT_TRUE(testing::ReadJournal(guest.machine()).empty());
}

// The length limit lies between 20 and 21 characters. The name with interpreter characters has 19
// and passes. Blanks are fine inside a name, but a name of nothing but blanks or dots is refused.
TEST(ServerAndAccountValues, AccountNamesFollowWindowsRules) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"Administrator", true},
      {"John Smith", true},
      {"R&D %TEMP% $(x)`y`'", true},
      {"\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98", true},  // three characters of UTF-8
      {std::string(20, 'a'), true},
      {std::string(21, 'a'), false},
      {"", false},
      {"...", false},
      {"  ", false},
      {"a=b", false},
      {"a,b", false},
      {"a+b", false},
      {"a*", false},
      {"a?", false},
      {"[a]", false},
      {"a:b", false},
      {"a\\b", false},
      {"a\x7F", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utils::HasForm(utils::ValueForm::kAccountName, c.name), c.ok) << utils::PrintableValue(c.name);
}

}  // namespace
}  // namespace brivel::plugin
