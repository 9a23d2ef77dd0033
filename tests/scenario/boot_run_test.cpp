// The boot-time run of the real agent ("brivel") in emulated guests: which
// situation a boot is, which lists and plugins run in which order, the
// filing into the instance directory and the reboot decision. A metadata
// service on loopback names the instance; the clock is scaled to nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugin/framework/plugin.h"
#include "tests/support/agent_run.h"
#include "tests/support/boot_guest.h"
#include "tests/support/hives.h"
#include "tests/support/http_server.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

using Strings = std::vector<std::string>;

// The three lists PRE, GSHELL and POST together are what make this an ISO-mode first start; the
// table in the next test shows that a boot with one of them absent is taken for another situation.
// One plugin per list makes the order of the lists visible in the order of the started plugins.
TEST(BootRun, IsoConfiguredFirstStartRunsPreGshellPostAndFilesThem) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  g.List("PRE_Main", {Record("Plugin_Main_ConfigHost")});
  g.List("GSHELL_Main", {Record("Plugin_Main_InstallZorvikAssist")});
  g.List("POST_Main", {Record("Plugin_Main_OpenRDP")});
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "ISO_MODE first start"));
  EXPECT_EQ(g.Started(), (Strings{"Plugin_Main_ConfigHost", "Plugin_Main_InstallZorvikAssist", "Plugin_Main_OpenRDP"}));
  // Filed away into the instance directory, none left in the program one.
  for (const char* list : {"PRE_Main", "GSHELL_Main", "POST_Main"}) {
    EXPECT_FALSE(g.Exists(list)) << list;
    // A list still carrying the _del suffix would mean it was tagged for filing but never moved,
    // so both names have to be gone.
    EXPECT_FALSE(g.Exists(std::string(list) + "_del")) << list;
  }
  EXPECT_TRUE(g.Exists("INSTANCE_i-boot"));
  EXPECT_TRUE(g.Logged("info", "brivel execution completed,need reboot [false]"));
  EXPECT_TRUE(JournalOf(g.machine(), "cmd").empty());
}

TEST(BootRun, SituationsFollowTheListsAndTheInstanceDirectory) {
  struct Case {
    const char* name;
    Strings lists;
    bool instance_dir;
    const char* situation;
  };
  // The instance directory decides between a first and a later start when the set of lists does
  // not. PRE and GSHELL without POST is a later start with the directory and a self-defined image
  // without it. The two spaces before "first start" are part of the logged text and have to stay.
  const std::vector<Case> cases = {
      {"official image", {"PRE_Main", "POST_Main"}, false, "NON_ISO_MODE first start"},
      {"PRE and GSHELL without POST, started before", {"PRE_Main", "GSHELL_Main"}, true, "not first start"},
      {"PRE and GSHELL without POST, new", {"PRE_Main", "GSHELL_Main"}, false,
       "NON_ISO_MODE Self_defined image  first start"},
      {"no lists, started before", {}, true, "not first start"},
  };
  for (const Case& c : cases) {
    BootGuest g(BRIVEL_AGENT_BINARY);
    // Every list gets the same plugin, so a single count below tells whether any of them ran.
    for (const auto& list : c.lists) g.List(list, {Record("Plugin_Main_ConfigHost")});
    // Writing a file into the directory is enough to create it. Its name carries the id i-boot,
    // under which this guest's instance is filed.
    if (c.instance_dir) g.File("INSTANCE_i-boot\\keep");
    g.Boot();
    EXPECT_TRUE(g.Logged("info", c.situation)) << c.name << "\n" << GuestLog(g.machine());
    // The official image is left out because it has both PRE and POST, and its lists do run.
    if (std::string(c.situation) != "NON_ISO_MODE first start") {
      // Lists without POST_Main are never run by name.
      const Strings started = g.Started();
      EXPECT_EQ(std::count(started.begin(), started.end(), "Plugin_Main_ConfigHost"), 0) << c.name;
    }
  }
}

TEST(BootRun, OfficialImageOnACloudDesktopSkipsConfigDiskAndRunsCloudInit) {
  GuestOptions o;
  // The service's image path, with its retry argument, is what turns this guest into a cloud
  // desktop.
  o.service_image_path = kProg + "\\brivel.exe service retry";
  BootGuest g(BRIVEL_AGENT_BINARY, o);
  g.List("PRE_Main", {Record("Plugin_Main_ConfigDisk"), Record("Plugin_Main_ConfigHost")});
  g.List("POST_Main", {Record("Plugin_Main_InstallZorvikAssist")});
  g.List("CUSTOMIZED_Main", {Record("Plugin_Main_SetPwdAuth")});
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "NON_ISO_MODE first start"));
  // A disabled plugin still counts as started: ConfigDisk is the first entry of the started list
  // below. Only this message shows that it was skipped.
  EXPECT_TRUE(g.Logged("info", "plugin Plugin_Main_ConfigDisk is disabled"));
  const Strings started = g.Started();
  // PRE, then cloud-init (DHCP reset first, its own disk steps disabled
  // too), then POST; CUSTOMIZED is not run in this situation.
  ASSERT_GE(started.size(), 4u) << GuestLog(g.machine());
  EXPECT_EQ(started[0], "Plugin_Main_ConfigDisk");
  EXPECT_EQ(started[1], "Plugin_Main_ConfigHost");
  EXPECT_EQ(started[2], "Plugin_Main_NetworkClean");
  // Cloud-init may start a varying number of plugins after NetworkClean, so the POST plugin is
  // looked for at the end and not at a fixed index. The minimum size of 4 keeps the last entry
  // apart from the first three.
  EXPECT_EQ(started.back(), "Plugin_Main_InstallZorvikAssist");
  EXPECT_EQ(std::count(started.begin(), started.end(), "Plugin_Main_SetPwdAuth"), 0);
  EXPECT_FALSE(g.Exists("PRE_Main"));
}

TEST(BootRun, LaterStartRunsThePerStartListAndCloudInitUnlessMarked) {
  for (bool marker : {false, true}) {
    BootGuest g(BRIVEL_AGENT_BINARY);
    // Placing the list straight into the instance directory stands for an earlier boot: the
    // directory makes this a later start, and the list is the one such a start runs.
    g.List("INSTANCE_i-boot\\PERSTART_Main", {Record("Plugin_Main_ConfigHost", 0, "Frequency_PerStart")});
    if (marker) g.File("DONOT_RUN_CLOUDINIT_AFTER_REBOOT");
    g.Boot();
    EXPECT_TRUE(g.Logged("info", "not first start")) << marker;
    EXPECT_TRUE(g.Logged("info", "begin to execute perStart plugins")) << marker;
    EXPECT_TRUE(g.Logged("info", "PERSTART_Main execute OK")) << marker << GuestLog(g.machine());
    // Cloud-init names the instance it works for.
    EXPECT_EQ(g.CountLogged("ip=127.0.0.2 instanceId=i-boot"), marker ? 0u : 1u) << GuestLog(g.machine());
  }
}

TEST(BootRun, LaterStartWithoutPerStartListSaysNothingOfIt) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  // The file is here to make the instance directory exist without a PERSTART_Main in it, so the
  // boot is a later start with nothing to run per start.
  g.File("INSTANCE_i-boot\\METASERVER", "{}");
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "not first start"));
  EXPECT_FALSE(g.Logged("info", "begin to execute perStart plugins"));
  EXPECT_FALSE(g.Logged("info", "PERSTART_Main execute OK"));
}

TEST(BootRun, CloudDesktopLaterStartRetriesFailuresAndPreparesDisks) {
  GuestOptions o;
  o.service_image_path = kProg + "\\brivel.exe service retry";
  BootGuest g(BRIVEL_AGENT_BINARY, o);
  // The marker keeps cloud-init out of this boot, as the test above shows. Without it the plugins
  // cloud-init starts would break the exact count of two below.
  g.File("DONOT_RUN_CLOUDINIT_AFTER_REBOOT");
  g.List("INSTANCE_i-boot\\FAILED_PLUGIN", {Record("Plugin_Main_InstallZorvikAssist")});
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "Retry plugin ......"));
  const Strings started = g.Started();
  ASSERT_EQ(started.size(), 2u) << GuestLog(g.machine());
  EXPECT_EQ(started[0], "Plugin_Main_InstallZorvikAssist");
  // No list names ConfigDisk here. The agent starts it by itself on a later start of a cloud
  // desktop, after the retried failures.
  EXPECT_EQ(started[1], "Plugin_Main_ConfigDisk");
}

TEST(BootRun, SelfDefinedImageFirstStartPreparesTheGuestAndRunsCustomized) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  // CUSTOMIZED_Main alone, with no instance directory, leads to the self-defined image. The agent
  // starts its own preparing plugins first, and the list's plugin comes last.
  g.List("CUSTOMIZED_Main", {Record("Plugin_Main_ConfigHost")});
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "NON_ISO_MODE Self_defined image  first start"));
  const Strings started = g.Started();
  ASSERT_GE(started.size(), 4u) << GuestLog(g.machine());
  EXPECT_EQ(started[0], "Plugin_Main_StartDepend");
  EXPECT_EQ(started[1], "Plugin_Main_OpenRDP");
  EXPECT_EQ(started[2], "Plugin_Main_NetworkClean");
  EXPECT_EQ(started.back(), "Plugin_Main_ConfigHost");
  // The list is not tagged for filing in this situation.
  EXPECT_TRUE(g.Exists("CUSTOMIZED_Main"));
}

TEST(BootRun, SetupThatNeverCompletesIsWaitedFor500Passes) {
  GuestOptions o;
  o.image_state = "IMAGE_STATE_UNDEPLOYABLE";
  BootGuest g(BRIVEL_AGENT_BINARY, o);
  g.Boot();
  // Each pass logs the state once, so the number of lines is the number of passes. The boot then
  // goes on without the ready message, and with no lists it ends up as a self-defined image.
  EXPECT_EQ(g.CountLogged("ImageState:IMAGE_STATE_UNDEPLOYABLE"), 500u);
  EXPECT_FALSE(g.Logged("info", "ImageState ready:IMAGE_STATE_UNDEPLOYABLE"));
  EXPECT_TRUE(g.Logged("info", "NON_ISO_MODE Self_defined image  first start"));
}

TEST(BootRun, WithoutMetadataTheListsAreFiledUnderMetaservernotavailable) {
  GuestOptions o;
  o.metadata = false;
  BootGuest g(BRIVEL_AGENT_BINARY, o);
  // The per-start frequency is what makes the agent write a PERSTART_Main into the instance
  // directory; the other two records leave none.
  g.List("PRE_Main", {Record("Plugin_Main_ConfigHost", 0, "Frequency_PerStart")});
  g.List("GSHELL_Main", {Record("Plugin_Main_InstallZorvikAssist")});
  g.List("POST_Main", {Record("Plugin_Main_SetPwdAuth")});
  g.Boot();
  EXPECT_TRUE(g.Exists("INSTANCE_metaservernotavailable\\PERSTART_Main"));
  // The second boot finds the directory made by the first and is a later start, although no id was
  // ever served. The count of 1 also shows that the first boot was not taken for one.
  g.Boot();
  EXPECT_EQ(g.CountLogged("not first start"), 1u);
  EXPECT_TRUE(g.Logged("info", "instanceId = metaservernotavailable"));
}

TEST(BootRun, ARebootRequestEndsTheRunWithTheShutdownCommand) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  // The 1 makes the plugin ask for a restart; the records that leave it out, as in the first test,
  // end with need reboot [false].
  g.List("PRE_Main", {Record("Plugin_Main_ConfigHost", 1)});
  // The empty lists still have to exist, since their presence selects the ISO-mode first start.
  g.List("GSHELL_Main", {});
  g.List("POST_Main", {});
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "brivel execution completed,need reboot [true]"));
  EXPECT_TRUE(g.Logged("info", "restarting......"));
  auto cmd = JournalOf(g.machine(), "cmd");
  ASSERT_EQ(cmd.size(), 1u);
  ASSERT_FALSE(cmd[0].commands.empty());
  EXPECT_EQ(cmd[0].commands[0], "shutdown -f -r -t 0");
}

TEST(BootRun, AUserScriptStillRunningIsWaitedForBeforeTheReboot) {
  GuestOptions o;
  o.user_data = "[powershell]\r\nStart-Sleep 60\r\n";
  o.hostname = "web-2";  // a new name: the host-name plugin asks for a reboot
  BootGuest g(BRIVEL_AGENT_BINARY, o);
  // An ISO-configured first start whose queue runs cloud-init.
  g.List("PRE_Main", {});
  // Cloud-init is queued as a plugin here, so the user script is started from inside the list and
  // can still be running when the queue is done.
  g.List("GSHELL_Main", {Record("Plugin_Main_Cloudinit")});
  g.List("POST_Main", {});
  // The script outlasts the plugin's own (scaled) wait by far.
  ScriptStandin(g.machine(), "powershell",
                nlohmann::json::array({{{"argsContain", "userdata"}, {"durationMs", 1500}, {"stdout", "done"}}}));
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "brivel execution completed,need reboot [true]")) << GuestLog(g.machine());
  // The script's end is logged before the completion record, and the
  // restart comes after the script has ended.
  const Strings info = LogMessages(g.machine(), "info");
  auto done = std::find_if(info.begin(), info.end(), [](const std::string& m) { return m.rfind("userdata stdout:done", 0) == 0; });
  auto completed = std::find(info.begin(), info.end(), "brivel execution completed,need reboot [true]");
  ASSERT_NE(done, info.end()) << GuestLog(g.machine());
  // Both iterators point into the same list of info records, so the smaller offset is the earlier
  // record.
  EXPECT_LT(done - info.begin(), completed - info.begin());
  const auto journal = ReadJournal(g.machine());
  // The journal's size serves as "not found", as no entry has that index: with 5 entries, 5 means
  // no match. The two assertions after the loop rely on this, and without them a script that never
  // ran could not be told from one that ran late.
  size_t script_at = journal.size(), shutdown_at = journal.size();
  for (size_t i = 0; i < journal.size(); ++i) {
    for (const auto& a : journal[i].args)
      if (a.find("userdata") != std::string::npos) script_at = i;
    if (journal[i].tool == "cmd" && !journal[i].commands.empty() && journal[i].commands[0] == "shutdown -f -r -t 0")
      shutdown_at = i;
  }
  ASSERT_LT(script_at, journal.size());
  ASSERT_LT(shutdown_at, journal.size());
  EXPECT_LT(script_at, shutdown_at);
}

}  // namespace
}  // namespace brivel::testing
