// The network plugins: the PowerShell each hands to the stand-in
// powershell.exe, the parameter checks, and the refusal of values that are
// not of their form before anything runs. A stand-in cannot run PowerShell,
// so what happens inside a script (which adapters it looks at, how it
// compares MACs, which values reach which command) is asserted on the
// script read back into its commands and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/win_errors.h"
#include "tests/support/plugin_test_machine.h"
#include "tests/support/ps_script.h"
#include "tests/support/standins.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using Strings = std::vector<std::string>;
using testing::PsCommand;
using testing::PsScript;
using std::string_literals::operator""s;

constexpr char kMac[] = "00:16:3e:0a:0b:0c";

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

// How a script reaches the guest's adapters.
enum class Adapters { kNone, kWmiParavirtual, kCmdlets };

// The parsed script; a text that does not parse fails the test.
PsScript Parsed(const std::string& text) {
  auto script = testing::ParsePs(text);
  EXPECT_TRUE(script.has_value()) << "does not parse: " << text;
  return script ? *script : PsScript{};
}

std::vector<Strings> ResolvedArgs(const PsScript& script, const std::string& command) {
  std::vector<Strings> all;
  for (const PsCommand& c : script.Named(command)) all.push_back(script.Resolved(c));
  return all;
}

bool Has(const Strings& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Nothing of a value escapes its quoting: each value the plugin was given
// appears in the script only as the literal of one assignment, and no
// double-quoted string runs a subexpression or escapes.
void ExpectValuesOnlyInAssignments(const std::string& text, const PsScript& script, const Strings& values) {
  for (const auto& value : values) {
    size_t in_text = 0;
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) ++in_text;
    size_t as_literal = 0;
    for (const auto& [name, literal] : script.literals) as_literal += literal == value;
    EXPECT_EQ(as_literal, 1u) << value << " in " << text;
    EXPECT_EQ(in_text, 1u) << value << " in " << text;
  }
  for (const auto& str : script.strings) {
    if (str.kind != testing::PsToken::Kind::kDoubleQuoted) continue;
    EXPECT_EQ(str.text.find("$("), std::string::npos) << str.text;
    EXPECT_EQ(str.text.find('`'), std::string::npos) << str.text;
  }
}

// The adapters the script draws from, in the guest's variant, and the
// statements that take the index from them.
void ExpectAdapterSource(const PsScript& script, Adapters adapters, const std::string& text) {
  const Strings names = script.CommandNames();
  if (adapters == Adapters::kWmiParavirtual) {
    // only the paravirtual adapters, and only by WMI
    EXPECT_EQ(ResolvedArgs(script, "Get-WmiObject"), (std::vector<Strings>{{"-Class", "Win32_NetworkAdapterConfiguration"}}))
        << text;
    EXPECT_TRUE(Has(names, "Where-Object")) << text;
    const Strings filter{"$_.ServiceName", "-eq", "netkvm"};
    EXPECT_NE(std::find(script.expressions.begin(), script.expressions.end(), filter), script.expressions.end())
        << text;
    EXPECT_FALSE(Has(names, "Get-NetAdapter")) << text;
  } else {
    EXPECT_EQ(script.Named("Get-NetAdapter").size(), 1u) << text;
    EXPECT_FALSE(Has(names, "Get-WmiObject")) << text;
  }
  EXPECT_EQ(script.Named("foreach").size(), 1u) << text;
  const Strings index{"$index", "=", adapters == Adapters::kWmiParavirtual ? "$adapter.InterfaceIndex" : "$adapter.ifIndex"};
  EXPECT_NE(std::find(script.expressions.begin(), script.expressions.end(), index), script.expressions.end()) << text;
}

// The adapter is the one whose MAC equals $mac_addr (PowerShell's -eq, which
// ignores case); without one the script ends before any command changes
// anything.
void ExpectLookupByMac(const PsScript& script, const std::string& first_change, const std::string& text) {
  bool compares = false;
  for (const PsCommand& c : script.Named("if")) {
    const Strings args = c.ArgTexts();
    auto eq = std::find(args.begin(), args.end(), "-eq");
    if (eq != args.end() && eq + 1 != args.end() && eq[1] == "$mac_addr") compares = true;
    EXPECT_FALSE(Has(args, "-ceq")) << text;
  }
  EXPECT_TRUE(compares) << text;
  size_t ends = script.commands.size(), changes = script.commands.size();
  for (size_t i = 0; i < script.commands.size(); ++i) {
    const PsCommand& c = script.commands[i];
    if (c.name == "return" && c.owner >= 0 && ends == script.commands.size()) {
      const Strings guard = script.commands[static_cast<size_t>(c.owner)].ArgTexts();
      if (Has(guard, "$index") && Has(guard, "$null")) ends = i;
    }
    if (c.name == first_change && changes == script.commands.size()) changes = i;
  }
  EXPECT_LT(ends, changes) << text;
}

TEST_F(PluginNetworkTest, EachPluginsScriptPutsItsValuesInTheirPlaces) {
  const std::string mac = kMac;
  struct Case {
    std::string name;
    ParamList params;
    std::string version;
    Adapters adapters;
    std::map<std::string, std::string> literals;  // every $name = "value" of the script
    std::string tool;                             // the command that changes the guest
    std::vector<Strings> calls;                   // its calls in order, values resolved
    Strings allowed;                              // no other command may appear
  };
  const std::map<std::string, std::string> ip_literals{
      {"$mac_addr", mac}, {"$ip", "10.0.0.2"}, {"$mask", "255.255.255.0"}, {"$gate", "10.0.0.1"}};
  const std::vector<Strings> ip_calls{
      {"interface", "ip", "add", "address", "$index", "10.0.0.2", "255.255.255.0", "10.0.0.1"},
      {"interface", "ipv4", "set", "interface", "$index", "weakhostreceive=enabled"},
      {"interface", "ipv4", "set", "interface", "$index", "weakhostsend=enabled"}};
  const std::map<std::string, std::string> dns_literals{
      {"$mac_addr", mac}, {"$dns1", "10.0.0.53"}, {"$dns2", "10.0.0.54"}};
  const std::vector<Strings> dns_calls{{"interface", "ip", "set", "dns", "$index", "static", "10.0.0.53", "primary"},
                                       {"interface", "ip", "add", "dns", "$index", "10.0.0.54", "index=2"}};
  const std::vector<Strings> dhcp_calls{{"interface", "ip", "set", "address", "name=$index", "source", "=", "dhcp"},
                                        {"interface", "ip", "set", "dns", "name=$index", "source", "=", "dhcp"}};
  const std::map<std::string, std::string> route_literals{
      {"$gate", "10.0.0.1"}, {"$dest", "192.168.7.0"}, {"$mask", "255.255.255.0"}};
  const std::vector<Strings> route_calls{{"delete", "-p", "192.168.7.0"},
                                         {"add", "-p", "192.168.7.0", "mask", "255.255.255.0", "10.0.0.1"}};
  const Strings lookup{"Get-WmiObject", "Where-Object", "Get-NetAdapter", "foreach", "if", "break", "return",
                       "Write-Output"};
  Strings with_netsh = lookup;
  with_netsh.push_back("netsh");
  const Case cases[] = {
      {"Plugin_Main_CondigIP", kIpParams, "win7", Adapters::kWmiParavirtual, ip_literals, "netsh", ip_calls, with_netsh},
      {"Plugin_Main_CondigIP", kIpParams, "2019", Adapters::kCmdlets, ip_literals, "netsh", ip_calls, with_netsh},
      {"Plugin_Main_CondigIP", kIpParams, "", Adapters::kCmdlets, ip_literals, "netsh", ip_calls, with_netsh},
      {"Plugin_Main_ConfigDNS", kDnsParams, "win7", Adapters::kWmiParavirtual, dns_literals, "netsh", dns_calls,
       with_netsh},
      {"Plugin_Main_ConfigDNS", kDnsParams, "win10", Adapters::kCmdlets, dns_literals, "netsh", dns_calls, with_netsh},
      {"Plugin_Main_NetworkClean", Strings{"network_clean"}, "win7", Adapters::kWmiParavirtual, {}, "netsh",
       dhcp_calls, {"Get-WmiObject", "Where-Object", "foreach", "netsh"}},
      {"Plugin_Main_NetworkClean", Strings{"network_clean"}, "2012R2", Adapters::kCmdlets, {}, "netsh", dhcp_calls,
       {"Get-NetAdapter", "foreach", "netsh"}},
      {"Plugin_Main_NetworkClean", std::nullopt, "2016", Adapters::kCmdlets, {}, "netsh", dhcp_calls,
       {"Get-NetAdapter", "foreach", "netsh"}},
      {"Plugin_Main_ConfigRoute", kRouteParams, "win7", Adapters::kNone, route_literals, "Route", route_calls,
       {"Route"}},
      {"Plugin_Main_ConfigRoute", kRouteParams, "2019", Adapters::kNone, route_literals, "Route", route_calls,
       {"Route"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " on \"" + c.version + "\"");
    const size_t before = Scripts().size();
    Error err = Run(c.name, c.params, c.version);
    EXPECT_FALSE(err) << err.message();
    const Strings scripts = Scripts();
    ASSERT_EQ(scripts.size(), before + 1);
    const std::string& text = scripts.back();
    const PsScript script = Parsed(text);

    EXPECT_EQ(script.literals, c.literals) << text;
    EXPECT_EQ(ResolvedArgs(script, c.tool), c.calls) << text;
    for (const auto& name : script.CommandNames()) EXPECT_TRUE(Has(c.allowed, name)) << name << " in " << text;
    Strings values;
    for (const auto& [name, value] : c.literals) values.push_back(value);
    ExpectValuesOnlyInAssignments(text, script, values);

    if (c.adapters != Adapters::kNone) ExpectAdapterSource(script, c.adapters, text);
    if (c.literals.count("$mac_addr")) {
      ExpectLookupByMac(script, c.tool, text);
      // the guest is changed once, for the adapter found, not per adapter
      for (const PsCommand& call : script.Named(c.tool)) EXPECT_EQ(call.owner, -1) << text;
    } else if (c.adapters != Adapters::kNone) {
      // every adapter of the source is reset
      for (const PsCommand& call : script.Named(c.tool)) {
        ASSERT_GE(call.owner, 0) << text;
        EXPECT_EQ(script.commands[static_cast<size_t>(call.owner)].name, "foreach") << text;
      }
    }
  }
}

// The MAC goes into the script as given, and the comparison ignores case in
// both variants.
TEST_F(PluginNetworkTest, MacIsMatchedInEitherCase) {
  const char* macs[] = {"00:16:3E:0A:0B:0C", "00:16:3e:0a:0b:0c", "00:16:3E:0a:0B:0c"};
  for (const char* mac : macs)
    for (const char* version : {"win7", "2019"}) {
      EXPECT_FALSE(Run("Plugin_Main_ConfigDNS", Strings{"dns", mac, "10.0.0.53", "10.0.0.54"}, version));
      const std::string text = Scripts().back();
      const PsScript script = Parsed(text);
      EXPECT_EQ(script.literals.at("$mac_addr"), mac) << text;
      ExpectLookupByMac(script, "netsh", text);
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
  Strings masks;
  for (const auto& c : cases) {
    Error err = Run("Plugin_Main_ConfigRoute", Strings{"route", "192.168.7.0", c.prefix, "10.0.0.1"});
    if (c.mask.empty()) {
      EXPECT_EQ(err.system_code(), 87u) << c.prefix;
      EXPECT_NE(err.message().find("Plugin_Main_ConfigRoute invalid prefix length: "), std::string::npos) << c.prefix;
    } else {
      EXPECT_FALSE(err) << c.prefix;
      masks.push_back(c.mask);
    }
  }
  Strings got;
  for (const auto& text : Scripts()) {
    const PsScript script = Parsed(text);
    got.push_back(script.literals.count("$mask") ? script.literals.at("$mask") : "");
    EXPECT_EQ(ResolvedArgs(script, "Route").back(),
              (Strings{"add", "-p", "192.168.7.0", "mask", got.back(), "10.0.0.1"}))
        << text;
  }
  EXPECT_EQ(got, masks);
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
