// A first start is one unit whatever interrupts it: the real agent over
// several boots of one emulated machine, killed after each of its file
// steps in turn (machine.json killAfterFileStep), or ended with its whole
// process group by a user-data script that restarts the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugin/framework/plugin.h"
#include "tests/support/boot_guest.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/iso_guest.h"
#include "tests/support/iso_machine.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

using Strings = std::vector<std::string>;
using json = nlohmann::json;

constexpr int kKilled = 128 + 9;
const Strings kFirstStartLists = {"PRE_Main", "GSHELL_Main", "POST_Main"};

size_t CountOf(const Strings& all, const std::string& item) {
  return static_cast<size_t>(std::count(all.begin(), all.end(), item));
}

size_t Containing(const Strings& all, const std::string& part) {
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; }));
}

// The files of the instance directory whose names start with `prefix`.
Strings InstanceFiles(BootGuest& g, const std::string& prefix) {
  Strings out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(g.machine().Host(kProg + "\\INSTANCE_i-boot"), ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// The names of the per-start records filed for the instance.
Strings PerStartNames(BootGuest& g) {
  Strings names;
  if (!g.Exists("INSTANCE_i-boot\\PERSTART_Main")) return names;
  auto list = plugin::DecodePluginList(g.machine().ReadFile(kProg + "\\INSTANCE_i-boot\\PERSTART_Main"));
  EXPECT_TRUE(list.ok());
  if (list.ok())
    for (const auto& p : list.value()) names.push_back(p.Name);
  return names;
}

struct FirstStartKind {
  const char* what;
  bool iso;  // ISO-configured (PRE, GSHELL, POST) or an official image (PRE, POST)
};

// The lists of a first start, each with one per-start record of its own.
void GiveLists(BootGuest& g, const FirstStartKind& kind) {
  g.List("PRE_Main", {Record("Plugin_Main_ConfigHost", 0, "Frequency_PerStart"), Record("Plugin_Main_OpenRDP")});
  if (kind.iso)
    g.List("GSHELL_Main", {WithParams(Record("Plugin_Main_ConfigNtp", 0, "Frequency_PerStart"), {"ntp", "10.0.1.5"}),
                           Record("Plugin_Main_StartDepend")});
  g.List("POST_Main", {Record("Plugin_Main_ConfigRoute", 0, "Frequency_PerStart")});
}

Strings PerStartRecords(const FirstStartKind& kind) {
  Strings names = {"Plugin_Main_ConfigHost", "Plugin_Main_ConfigRoute"};
  if (kind.iso) names.push_back("Plugin_Main_ConfigNtp");
  return names;
}

// Killed after each file step of its first boot in turn, then booted twice
// more: the first start ends whole. Kills before the first tagging rename
// run the first start again (its plugins are made to be run again); from
// that rename on, the next boot tags what is left and files it, and nothing
// of a first start runs again.
TEST(FirstStartLives, AKillAtAnyFileStepOfTheFirstStartIsFinishedByTheNextBoot) {
  const FirstStartKind kinds[] = {{"ISO-configured first start", true}, {"official image first start", false}};
  for (const FirstStartKind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    int step = 1;
    int tagging_kills = 0;
    for (;; ++step) {
      SCOPED_TRACE("killed after file step " + std::to_string(step));
      BootGuest g(BRIVEL_AGENT_BINARY);
      GiveLists(g, kind);
      g.machine().settings()["killAfterFileStep"] = step;
      AgentResult first = g.BootUnchecked();
      if (first.exit_code == 0) break;  // the boot has fewer steps: the sweep is done
      ASSERT_EQ(first.exit_code, kKilled) << first.std_err;
      const bool tagging_began = !g.Exists("PRE_Main");
      if (tagging_began) ++tagging_kills;
      g.machine().settings().erase("killAfterFileStep");
      g.Boot();
      g.Boot();

      const std::string log = GuestLog(g.machine());
      const Strings info = LogMessages(g.machine(), "info");
      for (const auto& list : kFirstStartLists) {
        EXPECT_FALSE(g.Exists(list)) << list << " left untagged\n" << first.std_err << log;
        EXPECT_FALSE(g.Exists(list + "_del")) << list << " left unfiled\n" << first.std_err << log;
      }
      Strings filed = PerStartNames(g);
      for (const auto& name : PerStartRecords(kind)) EXPECT_EQ(CountOf(filed, name), 1u) << name << "\n" << log;
      EXPECT_EQ(filed.size(), PerStartRecords(kind).size()) << log;
      EXPECT_EQ(InstanceFiles(g, "PRE_Main_del_").size(), 1u) << log;
      EXPECT_EQ(InstanceFiles(g, "POST_Main_del_").size(), 1u) << log;
      EXPECT_EQ(Containing(info, "Self_defined image"), 0u) << log;
      // The third boot is a later start that runs the filed records.
      EXPECT_GE(CountOf(info, "not first start"), 1u) << log;
      EXPECT_GE(CountOf(info, "PERSTART_Main execute OK"), 1u) << log;
      const size_t first_starts = CountOf(info, kind.iso ? "ISO_MODE first start" : "NON_ISO_MODE first start");
      const size_t resets = CountOf(g.Started(), "Plugin_Main_NetworkClean");
      if (tagging_began) {
        EXPECT_EQ(first_starts, 1u) << log;
        EXPECT_EQ(resets, kind.iso ? 0u : 1u) << "the network was reset after the first start\n" << log;
      } else {
        EXPECT_EQ(first_starts, 2u) << log;
      }
    }
    // Every tagging rename (two or three lists) was among the kill points.
    EXPECT_GE(tagging_kills, kind.iso ? 3 : 2);
    EXPECT_GT(step, 5);
  }
}

// A user-data script that restarts the machine ends the agent's whole
// process group a moment after it starts, while the agent waits for it.
// The user data runs once; the next boot is still the first start, without
// it; the one after is a later start: no loop.
TEST(FirstStartLives, UserDataThatRestartsTheMachineRunsOnceAndTheFirstStartEnds) {
  const FirstStartKind kinds[] = {{"ISO-configured first start, cloud-init queued", true},
                                  {"official image first start", false}};
  for (const FirstStartKind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    GuestOptions o;
    o.user_data = "[powershell]Restart-Computer -Force";
    BootGuest g(BRIVEL_AGENT_BINARY, o);
    GiveLists(g, kind);
    if (kind.iso) {
      plugin::Plugin queued = WithParams(Record("Plugin_Main_Cloudinit"), {"cloudinit"});
      g.List("GSHELL_Main", {queued, WithParams(Record("Plugin_Main_ConfigNtp", 0, "Frequency_PerStart"),
                                                {"ntp", "10.0.1.5"})});
    }
    ScriptStandin(g.machine(), "powershell", json::array({{{"argsContain", "script.ps1"}, {"killGroupAfterMs", 300}}}));
    // The agent waits up to 5 s of agent time for the script: real time at
    // this boot, so the restart lands in that wait.
    g.machine().settings()["timeScale"] = 1;
    AgentResult first = g.BootUnchecked();
    ASSERT_EQ(first.exit_code, kKilled) << first.std_err << GuestLog(g.machine());
    EXPECT_EQ(g.machine().ReadFile(kProg + "\\INSTANCE_i-boot\\USERDATA_RUN"), "started");
    EXPECT_TRUE(g.Exists("PRE_Main"));
    g.machine().settings()["timeScale"] = 0;
    for (int boot = 2; boot <= 4; ++boot) g.Boot();

    const std::string log = GuestLog(g.machine());
    size_t runs = 0;
    for (const auto& call : JournalOf(g.machine(), "powershell"))
      if (!call.args.empty() && call.args[0].find("script.ps1") != std::string::npos) ++runs;
    EXPECT_EQ(runs, 1u) << log;
    EXPECT_EQ(Containing(LogMessages(g.machine(), "error"),
                         "user data not run again: it started at an earlier boot and did not finish"),
              1u)
        << log;
    const Strings info = LogMessages(g.machine(), "info");
    EXPECT_EQ(CountOf(info, kind.iso ? "ISO_MODE first start" : "NON_ISO_MODE first start"), 2u) << log;
    EXPECT_EQ(CountOf(info, "not first start"), 2u) << log;
    EXPECT_TRUE(g.Exists("INSTANCE_i-boot\\METASERVER"));
    for (const auto& list : kFirstStartLists) {
      EXPECT_FALSE(g.Exists(list)) << list;
      EXPECT_FALSE(g.Exists(list + "_del")) << list;
    }
    Strings filed = PerStartNames(g);
    for (const auto& name : PerStartRecords(kind)) EXPECT_EQ(CountOf(filed, name), 1u) << name << "\n" << log;
  }
}

size_t Restarts(BootGuest& g) {
  size_t n = 0;
  for (const auto& call : JournalOf(g.machine(), "cmd"))
    if (!call.commands.empty() && call.commands[0] == "shutdown -f -r -t 0") ++n;
  return n;
}

size_t UserDataRuns(BootGuest& g) {
  size_t n = 0;
  for (const auto& call : JournalOf(g.machine(), "powershell"))
    if (!call.args.empty() && call.args[0].find("script.ps1") != std::string::npos) ++n;
  return n;
}

// A known instance i-boot, as a first start left it.
void KnownInstance(BootGuest& g) {
  g.File("INSTANCE_i-boot\\METASERVER", R"({"wsusServer":"","hostname":"","kmsServer":"","ntpServer":""})");
}

// The fw_cfg device of the guest delivers one password record.
void FwcfgPassword(BootGuest& g) {
  std::filesystem::copy_file(std::string(BRIVEL_BINARY_DIR) + "/libfwcfg.dll",
                             g.machine().Host(kProg + "\\libfwcfg.dll"));
  std::ofstream(g.machine().root() + "/fwcfg.yaml", std::ios::binary)
      << FwcfgDocument(PasswordRecord("rec-2", "Administrator", Base64(Encrypt("N3w-Passw0rd!"))), {});
  g.machine().settings()["fwcfgDocument"] = "fwcfg.yaml";
}

// Lives whose state files are damaged, rejected or left from elsewhere:
// each is an error record, never a guess, and the machine goes on.
TEST(FirstStartLives, DamagedListsAndStateFilesAreReportedNotGuessed) {
  struct Life {
    const char* what;
    std::string user_data;  // served when not empty
    std::function<void(BootGuest&)> prepare;
    int boots;
    std::function<void(BootGuest&)> check;
  };
  auto rejected_list = [](const std::string& text, const std::string& reason) {
    return [text, reason](BootGuest& g) {
      const std::string log = GuestLog(g.machine());
      const Strings errors = LogMessages(g.machine(), "error");
      EXPECT_EQ(Containing(errors, "GSHELL_Main rejected, none of its records runs: " + reason), 1u) << log;
      EXPECT_EQ(Containing(errors, "BRIVEL_REPORT_ERROR:plugin_list_error: GSHELL_Main rejected: " + reason), 1u);
      EXPECT_EQ(Containing(errors, "GSHELL_Main was rejected (" + reason), 1u) << log;
      EXPECT_FALSE(g.Exists("GSHELL_Main"));
      EXPECT_FALSE(g.Exists("GSHELL_Main_del"));
      const Strings kept = InstanceFiles(g, "GSHELL_Main_rejected_");
      ASSERT_EQ(kept.size(), 1u) << log;
      if (text.rfind("{\"plugins\":[", 0) != 0) {
        EXPECT_EQ(g.machine().ReadFile(kProg + "\\INSTANCE_i-boot\\" + kept[0]), text);
      }
      EXPECT_TRUE(InstanceFiles(g, "GSHELL_Main_del_").empty());
      // The other lists ran and were filed; the second boot is a later start.
      EXPECT_EQ(PerStartNames(g), Strings{"Plugin_Main_ConfigHost"});
      EXPECT_EQ(CountOf(LogMessages(g.machine(), "info"), "not first start"), 1u);
    };
  };
  auto iso_lists = [](const std::string& gshell) {
    return [gshell](BootGuest& g) {
      g.List("PRE_Main", {Record("Plugin_Main_ConfigHost", 0, "Frequency_PerStart")});
      g.File("GSHELL_Main", gshell);
      g.List("POST_Main", {Record("Plugin_Main_OpenRDP")});
    };
  };
  const std::string unknown =
      plugin::EncodePluginList({Record("Plugin_Main_OpenRDP"), Record("Plugin_Main_Nope", 0, "Frequency_PerStart")});
  const std::string deep = "{\"plugins\":" + std::string(200, '[') + std::string(200, ']') + "}";
  const Life lives[] = {
      {"a broken list", "", iso_lists("{\"plugins\":[{\"name\":"), 2, rejected_list("{\"plugins\":[{\"name\":", "json: ")},
      {"an empty list", "", iso_lists(""), 2, rejected_list("", "json: ")},
      {"a list nested too deep", "", iso_lists(deep), 2, rejected_list(deep, "json: ")},
      {"a list naming an unknown plugin", "", iso_lists(unknown), 2,
       rejected_list(unknown, "invalid plugin name: Plugin_Main_Nope")},
      {"a damaged METASERVER: the values again, the user data not", "[powershell]echo hello",
       [](BootGuest& g) { g.File("INSTANCE_i-boot\\METASERVER", "{\"hostname\":"); }, 2,
       [](BootGuest& g) {
         const std::string log = GuestLog(g.machine());
         EXPECT_EQ(Containing(LogMessages(g.machine(), "error"), "METASERVER of instance i-boot cannot be read"), 1u)
             << log;
         EXPECT_EQ(UserDataRuns(g), 0u) << log;
         EXPECT_FALSE(g.Exists("INSTANCE_i-boot\\USERDATA_RUN"));
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\INSTANCE_i-boot\\METASERVER").rfind("{\"wsusServer\"", 0), 0u);
       }},
      {"an unreadable METASERVER (a directory in the way)", "[powershell]echo hello",
       [](BootGuest& g) { g.File("INSTANCE_i-boot\\METASERVER\\x"); }, 2,
       [](BootGuest& g) {
         EXPECT_EQ(Containing(LogMessages(g.machine(), "error"), "METASERVER of instance i-boot cannot be read"), 2u);
         EXPECT_EQ(UserDataRuns(g), 0u);
       }},
      {"user data that finished before METASERVER was written: not run again", "[powershell]echo hello",
       [](BootGuest& g) {
         g.File("INSTANCE_i-boot\\PERSTART_Main", "{}");
         g.File("INSTANCE_i-boot\\USERDATA_RUN", "finished");
       },
       2,
       [](BootGuest& g) {
         EXPECT_EQ(UserDataRuns(g), 0u);
         EXPECT_EQ(Containing(LogMessages(g.machine(), "info"), "the user data of this instance ran at an earlier boot"),
                   1u);
         EXPECT_EQ(Containing(LogMessages(g.machine(), "error"), "user data not run again"), 0u);
       }},
      {"an unreadable PWD_UUID: the password is not set again", "",
       [](BootGuest& g) {
         KnownInstance(g);
         FwcfgPassword(g);
         g.File("PWD_UUID\\x");
       },
       2,
       [](BootGuest& g) {
         EXPECT_TRUE(JournalOf(g.machine(), "NetUserSetInfo").empty());
         EXPECT_EQ(Containing(LogMessages(g.machine(), "error"), "PWD_UUID cannot be read"), 2u);
       }},
      {"a readable PWD_UUID of another record: the password is set once", "",
       [](BootGuest& g) {
         KnownInstance(g);
         FwcfgPassword(g);
         g.File("PWD_UUID", "rec-1");
       },
       2,
       [](BootGuest& g) {
         EXPECT_EQ(JournalOf(g.machine(), "NetUserSetInfo").size(), 1u);
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\PWD_UUID"), "rec-2");
       }},
      {"a count at the limit that came with the image: a new instance restarts", "",
       [](BootGuest& g) {
         KnownInstance(g);
         g.List("INSTANCE_i-boot\\PERSTART_Main", {Record("Plugin_Main_ConfigHost", 1, "Frequency_PerStart")});
         g.File("RESTART_COUNT", "3 i-old");
       },
       1,
       [](BootGuest& g) {
         EXPECT_EQ(Restarts(g), 1u) << GuestLog(g.machine());
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\RESTART_COUNT"), "1 i-boot");
         EXPECT_EQ(Containing(LogMessages(g.machine(), "error"), "restart held back"), 0u);
       }},
      {"a count at the limit of this instance: held back", "",
       [](BootGuest& g) {
         KnownInstance(g);
         g.List("INSTANCE_i-boot\\PERSTART_Main", {Record("Plugin_Main_ConfigHost", 1, "Frequency_PerStart")});
         g.File("RESTART_COUNT", "3 i-boot");
       },
       1,
       [](BootGuest& g) {
         EXPECT_EQ(Restarts(g), 0u);
         EXPECT_EQ(Containing(LogMessages(g.machine(), "error"), "restart held back"), 1u);
       }},
      {"a temporary file of a killed count write: removed at the next boot", "",
       [](BootGuest& g) {
         KnownInstance(g);
         g.File("LAST_INSTANCE", "i-boot");  // so that the boot replaces no file here
         g.File(".RESTART_COUNT.tmp-2147480000-Ab3dE9", "2");
       },
       1,
       [](BootGuest& g) {
         EXPECT_FALSE(g.Exists(".RESTART_COUNT.tmp-2147480000-Ab3dE9"));
         EXPECT_FALSE(g.Exists("RESTART_COUNT"));
       }},
  };
  for (const Life& life : lives) {
    SCOPED_TRACE(life.what);
    GuestOptions o;
    o.user_data = life.user_data;
    BootGuest g(BRIVEL_AGENT_BINARY, o);
    ScriptStandin(g.machine(), "cmd", json::array({{{"line", "shutdown -f -r -t 0"}}}));
    life.prepare(g);
    for (int boot = 0; boot < life.boots; ++boot) g.Boot();
    life.check(g);
  }
}

// An image whose agent restarted its machine up to the limit: the import's
// installation of the agent starts the count anew.
TEST(FirstStartLives, TheIsoModeInstallationStartsTheRestartCountAnew) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  iso.machine().WriteFile(iso.GuestFile("RESTART_COUNT"), "3 i-old");
  AgentResult r = iso.Config({"ntp", "10.0.1.1"});
  EXPECT_EQ(r.std_out, "0:success") << r.std_err << iso.Log();
  EXPECT_TRUE(iso.IsoInitDone());
  EXPECT_FALSE(iso.machine().Exists(iso.GuestFile("RESTART_COUNT"))) << iso.Log();
}

}  // namespace
}  // namespace brivel::testing
