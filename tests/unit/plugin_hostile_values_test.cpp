// Values an interpreter would act on, against every boot-time plugin that
// places a value from outside in a script or command line: each is refused,
// naming the plugin, before any tool starts. Two values travel without an
// interpreter and are held to that instead: an account name is one argument
// of net, and the update server is stored in the registry as given. The
// plugins run in this machine, which holds the program directory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_factory.h"
#include "tests/support/accounts.h"
#include "tests/support/hives.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"
#include "utils/value_form.h"

using brivel::testing::kMakerDir;

namespace brivel::plugin {
namespace {

using std::string_literals::operator""s;
using Strings = std::vector<std::string>;

const std::string kAssistIni = kMakerDir + "\\assist\\config.ini";
const std::string kPolicyKey = "Software\\Policies\\Microsoft\\Windows\\WindowsUpdate";
const std::string kPassword = "UGFzc3cwcmQh";  // "Passw0rd!"

struct Hostile {
  std::string text;
  bool account_name_admits;  // holds no character Windows forbids in an account name
  bool ends_ini_line;        // only ends the line in an INI file, leaving the valid value
};

const Hostile kHostile[] = {
    {"\"", false, false},
    {"'", true, false},
    {";", false, false},
    {"&", true, false},
    {"|", false, false},
    {"$(calc)", true, false},
    {"`calc`", true, false},
    {"%COMSPEC%", true, false},
    {"\"; calc; \"", false, false},
    {"& calc", true, false},
    {"| calc", false, false},
    {"\r\n", false, true},
    {"\n", false, true},
    {"\r", false, false},
    {"\ncalc", false, false},
    {"\r\ncalc", false, false},
    {"\0"s, false, false},
    {"\0calc"s, false, false},
    {std::string(100000, '1'), false, false},
};

enum class Expect { kRefused, kAccountName, kStoredAsGiven };

struct Target {
  std::string name;
  Strings params;  // Params, valid as given
  size_t index;    // the value replaced; the assistant's is its config.ini version
  Expect expect = Expect::kRefused;
};

const Target kTargets[] = {
    {"Plugin_Main_CondigIP", {"ip", "00:16:3e:0a:0b:0c", "x", "10.0.0.2", "255.255.255.0", "10.0.0.1"}, 1},
    {"Plugin_Main_CondigIP", {"ip", "00:16:3e:0a:0b:0c", "x", "10.0.0.2", "255.255.255.0", "10.0.0.1"}, 3},
    {"Plugin_Main_CondigIP", {"ip", "00:16:3e:0a:0b:0c", "x", "10.0.0.2", "255.255.255.0", "10.0.0.1"}, 4},
    {"Plugin_Main_CondigIP", {"ip", "00:16:3e:0a:0b:0c", "x", "10.0.0.2", "255.255.255.0", "10.0.0.1"}, 5},
    {"Plugin_Main_ConfigDNS", {"dns", "00:16:3e:0a:0b:0c", "10.0.0.53", "10.0.0.54"}, 1},
    {"Plugin_Main_ConfigDNS", {"dns", "00:16:3e:0a:0b:0c", "10.0.0.53", "10.0.0.54"}, 2},
    {"Plugin_Main_ConfigDNS", {"dns", "00:16:3e:0a:0b:0c", "10.0.0.53", "10.0.0.54"}, 3},
    {"Plugin_Main_ConfigRoute", {"route", "192.168.7.0", "24", "10.0.0.1"}, 1},
    {"Plugin_Main_ConfigRoute", {"route", "192.168.7.0", "24", "10.0.0.1"}, 2},
    {"Plugin_Main_ConfigRoute", {"route", "192.168.7.0", "24", "10.0.0.1"}, 3},
    {"Plugin_Main_ConfigNtp", {"ntp", "ntp1.example.com,10.0.0.7"}, 1},
    {"Plugin_Main_ConfigKms", {"kms", "kms.example.com:1688"}, 1},
    {"Plugin_Main_LaunchAssist", {"2.1.0"}, 0},
    {"Plugin_Main_Chpwd", {"passwd", "alice", kPassword}, 1, Expect::kAccountName},
    {"Plugin_Main_ConfigWsus", {"wsus", "http://wsus.example.com:8530"}, 1, Expect::kStoredAsGiven},
};

// The hostile text alone, after a valid value, before it and inside it.
Strings Placements(const std::string& valid, const std::string& hostile) {
  return {hostile, valid + hostile, hostile + valid, valid.substr(0, 2) + hostile + valid.substr(2)};
}

// Calls `each` with every value of the table that the target must handle,
// and whether an account name admits it.
void ForEachValue(const Target& t, const std::function<void(const std::string&, bool)>& each) {
  for (const Hostile& h : kHostile) {
    Strings values = Placements(t.params[t.index], h.text);
    for (size_t i = 0; i < values.size(); ++i) {
      // A line break at the end of an INI value ends its line and nothing
      // more: what the reader returns is then valid, not hostile.
      if (t.name == "Plugin_Main_LaunchAssist" && h.ends_ini_line && (i == 0 || i == 1)) continue;
      each(values[i], h.account_name_admits);
    }
  }
}

Error Run(const Target& t, const std::string& value) {
  Plugin record{0, 0, t.name, "Main", std::string(kFrequencyFirstStart), t.params};
  if (t.name == "Plugin_Main_LaunchAssist") {
    record.Params = std::nullopt;
    if (Error err = platform::ReplaceFile(kAssistIni, "[assist]\r\nversion=" + value + "\r\n")) return err;
  } else {
    (*record.Params)[t.index] = value;
  }
  auto made = createPlugin(record);
  if (!made.ok()) return made.error();
  if (Error err = made.value()->CheckParams()) return err;
  return made.value()->Execute();
}

std::string StoredServer() {
  auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, kPolicyKey,
                                         platform::kKeyRead | platform::kKeyWow64_64Key);
  if (!key.ok()) return "<" + key.error().message() + ">";
  auto value = key.value().GetString("WUServer");
  return value.ok() ? value.value() : "<" + value.error().message() + ">";
}

void Check(const Target& t, const std::string& value, bool admitted, const std::string& version) {
  config::globalCfg.Version = version;
  const std::string where = t.name + " [" + std::to_string(t.index) + "] " + version + " " +
                            utils::PrintableValue(value);
  Error err = Run(t, value);
  if (t.expect == Expect::kStoredAsGiven) {
    EXPECT_FALSE(err) << where << ": " << err.message();
    if (value.find('\0') == std::string::npos) {
      EXPECT_EQ(StoredServer(), value) << where;
    }
    return;
  }
  if (t.expect == Expect::kAccountName && admitted) {
    EXPECT_FALSE(err) << where << ": " << err.message();
    return;
  }
  ASSERT_TRUE(err) << where;
  EXPECT_TRUE(err.message().rfind(t.name + " ", 0) == 0 || err.message().rfind(t.name + ": ", 0) == 0)
      << where << ": " << err.message();
  // The refusal can neither forge a log record nor flood it.
  EXPECT_EQ(err.message().find_first_of("\r\n"s + '\0'), std::string::npos) << where;
  EXPECT_LT(err.message().size(), 200u) << where;
}

TEST(HostileValues, AreRefusedBeforeAnyInterpreterStarts) {
  testing::TestMachine m;
  m.AddWindowsTree('c');
  m.settings()["timeScale"] = 0;
  m.settings()["agentPath"] = testing::kAgentExe;
  testing::WriteHive(m, testing::HivePath('c', "SOFTWARE"),
                     "[Policies\\Microsoft\\Windows\\WindowsUpdate\\AU]\n\"UseWUServer\"=dword:0\n");
  testing::InstallStandins(m, {"cmd.exe", "powershell.exe", "net.exe", "w32tm.exe", "cscript.exe", "netsh.exe",
                               "route.exe", "diskpart.exe"});
  m.WriteFile(kMakerDir + "\\assist\\install.bat", "@echo unversioned\r\n");
  // Every account name the form admits is an account of the machine.
  nlohmann::json accounts = nlohmann::json::object();
  for (const Target& t : kTargets) {
    if (t.expect != Expect::kAccountName) continue;
    ForEachValue(t, [&](const std::string& value, bool admitted) {
      if (admitted) accounts[value] = nlohmann::json::object();
    });
  }
  testing::WriteAccounts(m, accounts);
  m.Activate();
  testing::LogCapture records;
  config::globalCfg.GuestSystemDisk = 'c';
  for (const Target& t : kTargets)
    ForEachValue(t, [&](const std::string& value, bool admitted) {
      for (const char* version : {"win7", "2019"}) Check(t, value, admitted, version);
    });

  // Only the account API was called, once per admitted account name and
  // guest variant, with the name as given; no tool ran.
  Strings expected;
  for (const Target& t : kTargets) {
    if (t.expect != Expect::kAccountName) continue;
    ForEachValue(t, [&](const std::string& value, bool admitted) {
      if (admitted) expected.insert(expected.end(), 2, value);
    });
  }
  Strings names;
  for (const auto& call : testing::ReadJournal(m)) {
    EXPECT_EQ(call.tool, "NetUserSetInfo");
    EXPECT_EQ(call.args.size(), 2u) << call.tool;
    EXPECT_EQ(call.exit_code, 0) << call.tool;
    if (call.tool == "NetUserSetInfo" && call.args.size() == 2) names.push_back(call.args[0]);
  }
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(expected.empty());
}

}  // namespace
}  // namespace brivel::plugin
