// The network plugins: the exact PowerShell text each hands to the stand-in
// powershell.exe, the parameter checks, and the refusal of values that are
// not of their form before anything runs. A stand-in cannot run PowerShell,
// so what happens inside a script (which adapters it looks at, how it
// compares MACs) is asserted on the script's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win_errors.h"
#include "tests/support/plugin_test_machine.h"
#include "tests/support/standins.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using Strings = std::vector<std::string>;
using std::string_literals::operator""s;

constexpr char kMac[] = "00:16:3e:0a:0b:0c";

// The adapter lookup of the address and DNS scripts, per variant.
const std::string kWmiAdapters =
    "@(Get-WmiObject -Class Win32_NetworkAdapterConfiguration | Where-Object { $_.ServiceName -eq 'netkvm' })";
const std::string kCmdletAdapters = "@(Get-NetAdapter)";
const std::string kWmiLookup =
    "$index = $null; foreach ($adapter in " + kWmiAdapters +
    ") { if ($adapter.MACAddress -eq $mac_addr) { $index = $adapter.InterfaceIndex; break } }; "
    "if ($index -eq $null) { Write-Output \"can not find index for mac $mac_addr\"; return $false }; "
    "Write-Output \"find index $index for mac $mac_addr\"";
const std::string kCmdletLookup =
    "$index = $null; foreach ($adapter in " + kCmdletAdapters +
    ") { if ((($adapter.MacAddress -split '-') -join ':') -eq $mac_addr) { $index = $adapter.ifIndex; break } }; "
    "if ($index -eq $null) { Write-Output \"can not find index for mac $mac_addr\"; return $false }; "
    "Write-Output \"find index $index for mac $mac_addr\"";
const std::string kIpCommands =
    "netsh interface ip add address $index $ip $mask $gate; "
    "netsh interface ipv4 set interface $index weakhostreceive=enabled; "
    "netsh interface ipv4 set interface $index weakhostsend=enabled";
const std::string kDnsCommands =
    "netsh interface ip set dns $index static $dns1 primary; netsh interface ip add dns $index $dns2 index=2";
const std::string kDhcpCommands =
    "netsh interface ip set address name=$index source = dhcp; netsh interface ip set dns name=$index source = dhcp";

std::string RouteScript(const std::string& mask) {
  return "$gate = \"10.0.0.1\"; $dest = \"192.168.7.0\"; $mask = \"" + mask +
         "\"; Route delete -p $dest; Route add -p $dest mask $mask $gate";
}

const Strings kIpParams{"ip", kMac, "carried", "10.0.0.2", "255.255.255.0", "10.0.0.1"};
const Strings kDnsParams{"dns", kMac, "10.0.0.53", "10.0.0.54"};
const Strings kRouteParams{"route", "192.168.7.0", "24", "10.0.0.1"};

class PluginNetworkTest : public ::testing::Test {
 protected:
  PluginNetworkTest() {
    SetExecuteHookForTesting(nullptr);  // the plugins' own work is under test
    testing::InstallStandins(m.machine(), {"powershell.exe"});
  }

  // Checks and runs the plugin as the framework does, on a guest of `version`.
  Error Run(const std::string& name, ParamList params, const std::string& version = "2019",
            const std::string& stage = "Main") {
    config::globalCfg.Version = version;
    auto made = createPlugin(Record(name, stage, std::move(params)));
    EXPECT_TRUE(made.ok()) << name;
    if (!made.ok()) return made.error();
    if (Error err = made.value()->CheckParams()) return err;
    return made.value()->Execute();
  }

  // The scripts powershell.exe was given, one argument each, in order.
  Strings Scripts() {
    Strings scripts;
    for (const auto& call : testing::JournalOf(m.machine(), "powershell")) {
      EXPECT_EQ(call.args.size(), 1u);
      scripts.push_back(call.args.empty() ? "" : call.args[0]);
    }
    return scripts;
  }

  PluginMachine m;
};

TEST_F(PluginNetworkTest, EachPluginHandsPowershellItsScriptForTheGuestVariant) {
  const std::string ip_vars =
      "$mac_addr = \"00:16:3e:0a:0b:0c\"; $ip = \"10.0.0.2\"; $mask = \"255.255.255.0\"; $gate = \"10.0.0.1\"; ";
  const std::string dns_vars = "$mac_addr = \"00:16:3e:0a:0b:0c\"; $dns1 = \"10.0.0.53\"; $dns2 = \"10.0.0.54\"; ";
  struct Case {
    std::string name;
    ParamList params;
    std::string version;
    std::string script;
  } cases[] = {
      {"Plugin_Main_CondigIP", kIpParams, "win7", ip_vars + kWmiLookup + "; " + kIpCommands},
      {"Plugin_Main_CondigIP", kIpParams, "2019", ip_vars + kCmdletLookup + "; " + kIpCommands},
      {"Plugin_Main_CondigIP", kIpParams, "", ip_vars + kCmdletLookup + "; " + kIpCommands},
      {"Plugin_Main_ConfigDNS", kDnsParams, "win7", dns_vars + kWmiLookup + "; " + kDnsCommands},
      {"Plugin_Main_ConfigDNS", kDnsParams, "win10", dns_vars + kCmdletLookup + "; " + kDnsCommands},
      {"Plugin_Main_NetworkClean", Strings{"network_clean"}, "win7",
       "foreach ($adapter in " + kWmiAdapters + ") { $index = $adapter.InterfaceIndex; " + kDhcpCommands + " }"},
      {"Plugin_Main_NetworkClean", Strings{"network_clean"}, "2012R2",
       "foreach ($adapter in " + kCmdletAdapters + ") { $index = $adapter.ifIndex; " + kDhcpCommands + " }"},
      {"Plugin_Main_NetworkClean", std::nullopt, "2016",
       "foreach ($adapter in " + kCmdletAdapters + ") { $index = $adapter.ifIndex; " + kDhcpCommands + " }"},
      {"Plugin_Main_ConfigRoute", kRouteParams, "win7", RouteScript("255.255.255.0")},
      {"Plugin_Main_ConfigRoute", kRouteParams, "2019", RouteScript("255.255.255.0")},
  };
  Strings expected;
  for (const auto& c : cases) {
    Error err = Run(c.name, c.params, c.version);
    EXPECT_FALSE(err) << c.name << " " << c.version << ": " << err.message();
    expected.push_back(c.script);
  }
  Strings got = Scripts();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], expected[i]) << cases[i].name << " on " << cases[i].version;
}

// A win7 guest with a paravirtual and an emulated adapter: every script that
// looks at adapters draws them from the "netkvm" filter and nothing else.
TEST_F(PluginNetworkTest, OnWin7OnlyParavirtualAdaptersAreConsidered) {
  for (const auto& [name, params] : {std::pair<std::string, ParamList>{"Plugin_Main_CondigIP", kIpParams},
                                     {"Plugin_Main_ConfigDNS", kDnsParams},
                                     {"Plugin_Main_NetworkClean", Strings{"network_clean"}}})
    EXPECT_FALSE(Run(name, params, "win7")) << name;
  Strings scripts = Scripts();
  ASSERT_EQ(scripts.size(), 3u);
  for (const auto& s : scripts) {
    EXPECT_NE(s.find("foreach ($adapter in " + kWmiAdapters + ")"), std::string::npos) << s;
    EXPECT_EQ(s.find("foreach", s.find("foreach") + 1), std::string::npos) << s;
    EXPECT_EQ(s.find("Get-NetAdapter"), std::string::npos) << s;
  }
}

// The MAC goes into the script as given, and the comparison is PowerShell's
// -eq, which ignores case, in both variants; -ceq would not match.
TEST_F(PluginNetworkTest, MacIsMatchedInEitherCase) {
  for (const char* mac : {"00:16:3E:0A:0B:0C", "00:16:3e:0a:0b:0c", "00:16:3E:0a:0B:0c"})
    for (const char* version : {"win7", "2019"})
      EXPECT_FALSE(Run("Plugin_Main_ConfigDNS", Strings{"dns", mac, "10.0.0.53", "10.0.0.54"}, version));
  Strings scripts = Scripts();
  ASSERT_EQ(scripts.size(), 6u);
  for (size_t i = 0; i < scripts.size(); ++i) {
    const std::string mac = i < 2 ? "00:16:3E:0A:0B:0C" : i < 4 ? "00:16:3e:0a:0b:0c" : "00:16:3E:0a:0B:0c";
    EXPECT_EQ(scripts[i].rfind("$mac_addr = \"" + mac + "\"; ", 0), 0u) << scripts[i];
    EXPECT_NE(scripts[i].find(" -eq $mac_addr)"), std::string::npos) << scripts[i];
    EXPECT_EQ(scripts[i].find("-ceq"), std::string::npos) << scripts[i];
  }
}

// The prefix reaches the script only as the mask made from it.
TEST_F(PluginNetworkTest, RoutePrefixBecomesTheMaskOrIsRefused) {
  struct Case {
    std::string prefix;
    std::string mask;  // empty: refused, nothing runs
  } cases[] = {
      {"24", "255.255.255.0"}, {"32", "255.255.255.255"}, {"0", "0.0.0.0"}, {"16", "255.255.0.0"},
      {"40", ""},              {"abc", ""},               {"24x", ""},      {"", ""},
      {"-8", ""},              {"99999999999999999999", ""},                {"24\"; calc; \"", ""},
  };
  Strings expected;
  for (const auto& c : cases) {
    Error err = Run("Plugin_Main_ConfigRoute", Strings{"route", "192.168.7.0", c.prefix, "10.0.0.1"});
    if (c.mask.empty()) {
      EXPECT_EQ(err.system_code(), 87u) << c.prefix;
      EXPECT_NE(err.message().find("Plugin_Main_ConfigRoute invalid prefix length: "), std::string::npos) << c.prefix;
    } else {
      EXPECT_FALSE(err) << c.prefix;
      expected.push_back(RouteScript(c.mask));
    }
  }
  EXPECT_EQ(Scripts(), expected);
}

TEST_F(PluginNetworkTest, ParameterCountAndStageAreCheckedFirst) {
  Strings five(kIpParams.begin(), kIpParams.end() - 1);
  EXPECT_EQ(Run("Plugin_Main_CondigIP", five).message(),
            "Plugin_Main_CondigIP invalid parameter:ip 00:16:3e:0a:0b:0c carried 10.0.0.2 255.255.255.0");
  EXPECT_EQ(Run("Plugin_Main_ConfigDNS", Strings{"dns", kMac, "10.0.0.2"}).message(),
            "Plugin_Main_ConfigDNS invalid parameter:dns 00:16:3e:0a:0b:0c 10.0.0.2");
  EXPECT_EQ(Run("Plugin_Main_ConfigRoute", std::nullopt).message(), "Plugin_Main_ConfigRoute invalid parameter:");
  EXPECT_TRUE(Scripts().empty());
  EXPECT_FALSE(Run("Plugin_Main_CondigIP", kIpParams));
  EXPECT_EQ(Scripts().size(), 1u);

  const std::string names[] = {"Plugin_Main_CondigIP",     "Plugin_Main_ConfigDNS",   "Plugin_Main_ConfigRoute",
                               "Plugin_Main_NetworkClean", "Plugin_Main_NetworkReset", "Plugin_Main_ConfigIpSegment"};
  for (const auto& name : names) {
    for (const ParamList& params : {ParamList(kIpParams), ParamList()})
      EXPECT_EQ(Run(name, params, "2019", "IsoConfig").message(), name + " must run in Main");
  }
  EXPECT_EQ(Scripts().size(), 1u);

  // The framework's own entry checks before Execute, which never meets the
  // short record.
  EXPECT_EQ(ExecutePlugin("Plugin_Main_CondigIP", kFrequencyFirstStart, 0, 0, Strings{"ip"}).message(),
            "Plugin_Main_CondigIP invalid parameter:ip");
  EXPECT_EQ(Scripts().size(), 1u);
}

TEST_F(PluginNetworkTest, ResetAndSegmentAcceptAnythingAndRunNothing) {
  for (const char* name : {"Plugin_Main_NetworkReset", "Plugin_Main_ConfigIpSegment"})
    for (const ParamList& params : {ParamList(), ParamList(Strings{}), ParamList(Strings{"network_reset"}),
                                    ParamList(Strings{"ip_segment", "10.0.0.0/8", "$(calc)", "a\r\nb"})})
      EXPECT_FALSE(Run(name, params)) << name;
  EXPECT_TRUE(testing::ReadJournal(m.machine()).empty());
}

TEST_F(PluginNetworkTest, PowershellFailureIsThePluginsFailure) {
  testing::ScriptStandin(m.machine(), "powershell",
                         nlohmann::json::array({{{"argsContain", "Route add"}, {"exitCode", 1}, {"stderr", "no"}}}));
  Error err = Run("Plugin_Main_ConfigRoute", kRouteParams);
  EXPECT_EQ(err.exit_status(), 1) << err.message();
  EXPECT_FALSE(Run("Plugin_Main_NetworkClean", std::nullopt));

  std::filesystem::remove(m.machine().Host("C:\\Windows\\System32\\powershell.exe"));
  err = Run("Plugin_Main_ConfigDNS", kDnsParams);
  EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << err.message();
  err = Run("Plugin_Main_NetworkClean", std::nullopt);
  EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << err.message();
}

// Every value that a script would carry is refused, with nothing started,
// when it holds anything an interpreter acts on or is not of its form.
TEST_F(PluginNetworkTest, HostileValuesAreRefusedBeforeAnythingRuns) {
  const std::string long_text(100000, '1');
  const std::string hostile[] = {
      "\"",        "'",          ";",         "&",      "|",     "$(calc)",       "`calc`",
      "%COMSPEC%", "\n",         "\r\n",      "\0"s,    "`n",    "\"; calc; \"", "& calc",
      "| calc",    "\ncalc",     "\0calc"s,   " ",      long_text,
      "$(Remove-Item C:\\ -Recurse)",
  };
  struct Target {
    std::string name;
    Strings params;
    size_t index;
  } targets[] = {
      {"Plugin_Main_CondigIP", kIpParams, 1},     {"Plugin_Main_CondigIP", kIpParams, 3},
      {"Plugin_Main_CondigIP", kIpParams, 4},     {"Plugin_Main_CondigIP", kIpParams, 5},
      {"Plugin_Main_ConfigDNS", kDnsParams, 1},   {"Plugin_Main_ConfigDNS", kDnsParams, 2},
      {"Plugin_Main_ConfigDNS", kDnsParams, 3},   {"Plugin_Main_ConfigRoute", kRouteParams, 1},
      {"Plugin_Main_ConfigRoute", kRouteParams, 3},
  };
  for (const auto& t : targets) {
    const std::string valid = t.params[t.index];
    for (const auto& h : hostile) {
      // Alone, after a valid value, and inside one.
      for (const std::string& value : {h, valid + h, h + valid, valid.substr(0, 5) + h + valid.substr(5)}) {
        Strings params = t.params;
        params[t.index] = value;
        for (const char* version : {"win7", "2019"}) {
          Error err = Run(t.name, params, version);
          const std::string where = t.name + " [" + std::to_string(t.index) + "] " + utils::PrintableValue(value);
          ASSERT_TRUE(err) << where;
          EXPECT_EQ(err.system_code(), win_error::kInvalidParameter) << where;
          EXPECT_EQ(err.message().rfind(t.name + " invalid ", 0), 0u) << where << ": " << err.message();
          EXPECT_NE(err.message().find(": " + utils::PrintableValue(value)), std::string::npos) << err.message();
          EXPECT_EQ(err.message().find_first_of("\r\n"s + '\0'), std::string::npos) << where;
          EXPECT_LT(err.message().size(), 200u) << where;
        }
      }
    }
  }
  EXPECT_TRUE(testing::ReadJournal(m.machine()).empty());
}

// Params[2] of the address record is carried and never placed in the script.
TEST_F(PluginNetworkTest, TheCarriedAddressParameterNeverReachesTheScript) {
  Strings params = kIpParams;
  params[2] = "$(calc)";
  EXPECT_FALSE(Run("Plugin_Main_CondigIP", params));
  Strings scripts = Scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].find("calc"), std::string::npos) << scripts[0];
}

}  // namespace
}  // namespace brivel::plugin
