// Whole lives of a guest: the real agent over several boots of one emulated
// machine, with metadata and records that used to restart it at every boot
// or turn it into a new machine. Restarts are counted in the journal of the
// cmd.exe stand-in, which runs the shutdown command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/cloud/metaserver.h"
#include "plugin/framework/plugin.h"
#include "tests/support/boot_guest.h"
#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

using Strings = std::vector<std::string>;

const std::string kCloudDesktopImage = kProg + "\\brivel.exe service retry";
constexpr char kTcpip[] = "ControlSet001\\Services\\Tcpip\\Parameters";
const std::string kLoop = "the agent restarted the machine 3 times in a row";

size_t Restarts(const BootGuest& g) {
  size_t n = 0;
  for (const auto& call : JournalOf(const_cast<BootGuest&>(g).machine(), "cmd"))
    if (!call.commands.empty() && call.commands[0] == "shutdown -f -r -t 0") ++n;
  return n;
}

size_t CountWith(const BootGuest& g, const std::string& level, const std::string& part) {
  const Strings all = LogMessages(const_cast<BootGuest&>(g).machine(), level);
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; }));
}

size_t Count(const Strings& all, const std::string& item) {
  return static_cast<size_t>(std::count(all.begin(), all.end(), item));
}

// The guest's live SYSTEM hive with the computer-name keys, so that a name
// written at one boot is the machine's name at the next.
void GiveNameKeys(BootGuest& g, const std::string& image_path) {
  std::string escaped;
  for (char c : image_path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  WriteHive(g.machine(), HivePath('c', "SYSTEM"),
            std::string(kBasicSystemHive) + "[ControlSet001\\Services\\brivel]\n\"ImagePath\"=\"" + escaped +
                "\"\n[ControlSet001\\Control\\Terminal Server]\n\"fDenyTSConnections\"=dword:00000001\n"
                "[ControlSet001\\Control\\ComputerName\\ActiveComputerName]\n\"ComputerName\"=\"WIN-OLD\"\n"
                "[ControlSet001\\Control\\ComputerName\\ComputerName]\n\"ComputerName\"=\"WIN-OLD\"\n"
                "[ControlSet001\\Services\\Tcpip\\Parameters]\n\"Hostname\"=\"WIN-OLD\"\n\"NV Hostname\"=\"WIN-OLD\"\n");
}

plugin::Plugin HostnameRecord(const std::string& name) {
  plugin::Plugin p = Record("Plugin_Main_ConfigHostname", 1);
  p.Params = Strings{"hostname", name};
  return p;
}

const std::string kRefusedWeb01 =
    "plugin Plugin_Main_ConfigHostname execute failed! Plugin_Main_ConfigHostname invalid computer name: web_01";

TEST(BootLives, NoLifeRestartsTheMachineInALoop) {
  struct Life {
    const char* what;
    bool cloud_desktop;
    std::string hostname;  // served when not empty
    std::function<void(BootGuest&)> prepare;
    int boots;
    size_t restarts;
    std::function<void(BootGuest&)> check;
  };
  const Life lives[] = {
      {"cloud desktop, a DNS name: its first label is set, with one restart", true, "web01.example.com",
       [](BootGuest&) {}, 3, 1,
       [](BootGuest& g) {
         EXPECT_EQ(ReadHiveString(g.machine(), HivePath('c', "SYSTEM"), kTcpip, "Hostname"), "web01");
         EXPECT_EQ(CountWith(g, "error", "invalid computer name"), 0u);
         EXPECT_EQ(CountWith(g, "info", "Start Execute plugin Plugin_Main_ConfigHostname"), 2u);
       }},
      {"cloud desktop, a name no computer can have: refused once", true, "web_01.example.com", [](BootGuest&) {}, 3,
       0,
       [](BootGuest& g) {
         EXPECT_EQ(CountWith(g, "error", "invalid computer name"), 1u);
         EXPECT_EQ(CountWith(g, "error", kRefusedWeb01), 1u);
         EXPECT_EQ(ReadHiveString(g.machine(), HivePath('c', "SYSTEM"), kTcpip, "Hostname"), "WIN-OLD");
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\INSTANCE_i-boot\\FAILED_PLUGIN").find("ConfigHostname"),
                   std::string::npos);
       }},
      {"cloud desktop, a failure record of a refused name from before: dropped at its retry", true, "web_01",
       [](BootGuest& g) {
         g.File("INSTANCE_i-boot\\METASERVER",
                "{\"wsusServer\":\"\",\"hostname\":\"web_01\",\"kmsServer\":\"\",\"ntpServer\":\"\"}");
         g.List("INSTANCE_i-boot\\FAILED_PLUGIN", {HostnameRecord("web_01")});
       },
       3, 0,
       [](BootGuest& g) {
         EXPECT_EQ(CountWith(g, "error", kRefusedWeb01), 1u);
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\INSTANCE_i-boot\\FAILED_PLUGIN").find("ConfigHostname"),
                   std::string::npos);
       }},
      {"ordinary machine, a host name that is not UTF-8: refused once, not met again", false,
       "h\xff\xfe\xc3(x", [](BootGuest&) {}, 3, 0,
       [](BootGuest& g) {
         EXPECT_EQ(CountWith(g, "info", "Change hostname="), 1u);
         EXPECT_EQ(CountWith(g, "error", "invalid computer name: h\xff\xfe\xc3(x"), 1u);
         auto kept = plugin::DecodeMetaserverInfo(g.machine().ReadFile(kProg + "\\INSTANCE_i-boot\\METASERVER"));
         ASSERT_TRUE(kept.ok());
         EXPECT_EQ(kept.value().Hostname, "h\xff\xfe\xc3(x");
       }},
      {"a per-start record asking for a restart: three restarts, then the error", false, "",
       [](BootGuest& g) {
         g.List("INSTANCE_i-boot\\PERSTART_Main", {Record("Plugin_Main_ConfigHost", 1, "Frequency_PerStart")});
       },
       5, 3,
       [](BootGuest& g) {
         // Boots 4 and 5 were held back; the second did not reset the count.
         EXPECT_EQ(CountWith(g, "error", "restart held back: " + kLoop), 2u);
         EXPECT_NE(ReadHostFile(g.machine().root() + "/com1").find("BRIVEL_REPORT_ERROR:reboot_loop_error: " + kLoop),
                   std::string::npos);
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\RESTART_COUNT"), "3 i-boot");
         // A boot that asks for nothing starts the count again.
         g.List("INSTANCE_i-boot\\PERSTART_Main", {Record("Plugin_Main_ConfigHost", 0, "Frequency_PerStart")});
         g.Boot();
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\RESTART_COUNT"), "0");
         g.List("INSTANCE_i-boot\\PERSTART_Main", {Record("Plugin_Main_ConfigHost", 1, "Frequency_PerStart")});
         g.Boot();
         EXPECT_EQ(Restarts(g), 4u);
       }},
  };
  for (const Life& life : lives) {
    SCOPED_TRACE(life.what);
    GuestOptions o;
    if (life.cloud_desktop) o.service_image_path = kCloudDesktopImage;
    o.hostname = life.hostname;
    BootGuest g(BRIVEL_AGENT_BINARY, o);
    GiveNameKeys(g, o.service_image_path);
    g.machine().settings()["serialPort"] = "com1";
    std::ofstream(g.machine().root() + "/com1").flush();
    life.prepare(g);
    for (int boot = 0; boot < life.boots; ++boot) g.Boot();
    EXPECT_EQ(Restarts(g), life.restarts) << GuestLog(g.machine());
    life.check(g);
  }
}

// A known machine booting while the metadata service is down stays the
// instance it was: its per-start list runs, its network is left alone.
TEST(BootLives, AnOutageIsALaterStartOfTheLastInstance) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  g.List("PRE_Main", {Record("Plugin_Main_ConfigHost", 0, "Frequency_PerStart")});
  g.List("GSHELL_Main", {Record("Plugin_Main_OpenRDP")});
  g.List("POST_Main", {});
  g.Boot();
  ASSERT_TRUE(g.Exists("INSTANCE_i-boot\\PERSTART_Main")) << GuestLog(g.machine());
  EXPECT_EQ(g.machine().ReadFile(kProg + "\\LAST_INSTANCE"), "i-boot");

  g.machine().settings()["metadataServer"] = "127.0.0.1:9";  // nothing listens there
  g.Boot();
  g.Boot();
  EXPECT_EQ(g.CountLogged("not first start"), 2u) << GuestLog(g.machine());
  EXPECT_EQ(g.CountLogged("PERSTART_Main execute OK"), 2u);
  EXPECT_EQ(g.CountLogged("metaserver is not available, starting as the last instance i-boot"), 2u);
  EXPECT_EQ(g.CountLogged("cloud-init metadata steps skipped: metaserver is not available"), 2u);
  const Strings started = g.Started();
  EXPECT_EQ(Count(started, "Plugin_Main_ConfigHost"), 3u);  // the first start, then once per later start
  EXPECT_EQ(Count(started, "Plugin_Main_NetworkClean"), 0u);
  EXPECT_EQ(Count(started, "Plugin_Main_StartDepend"), 0u);
  EXPECT_EQ(Count(started, "Plugin_Main_OpenRDP"), 1u);
  EXPECT_FALSE(g.Exists("INSTANCE_metaservernotavailable"));
  EXPECT_EQ(Restarts(g), 0u);
}

// The agent time of a record: the milliseconds field of its head.
long long AgentMs(const std::string& log, const std::string& message) {
  const size_t at = log.find("] " + message);
  if (at == std::string::npos) return -1;
  const size_t line = log.rfind("\n", at) == std::string::npos ? 0 : log.rfind("\n", at) + 1;
  // [pid=..,iso=..][date time][ms][level] message
  size_t open = line;
  for (int field = 0; field < 3; ++field) open = log.find('[', open) + 1;
  return std::stoll(log.substr(open, log.find(']', open) - open));
}

// The setup wait of an official image's first boot, with a metadata service
// that takes connections and never answers: one unanswered attempt, and
// the wait ends within 510 s of agent time (the clock is scaled to nothing).
TEST(BootLives, TheSetupWaitEndsInTimeWhenTheServiceIsSilent) {
  GuestOptions o;
  o.image_state = "IMAGE_STATE_UNDEPLOYABLE";
  BootGuest g(BRIVEL_AGENT_BINARY, o);
  g.List("PRE_Main", {});
  g.List("POST_Main", {});
  g.server().Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-boot").Held());
  std::thread boot([&] { g.Boot(); });
  // Once the wait is over the service may answer, so the rest of the boot
  // does not wait out its own probe.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (g.CountLogged("NON_ISO_MODE first start") == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g.server().Release();
  boot.join();

  const std::string log = GuestLog(g.machine());
  const long long start = AgentMs(log, "brivel started, Version:");
  const long long end = AgentMs(log, "PRE_Main [true]");
  ASSERT_GE(start, 0) << log.substr(0, 2000);
  ASSERT_GE(end, 0);
  EXPECT_LE(end - start, 510'000);
  EXPECT_GE(end - start, 490'000);  // it did wait
  EXPECT_EQ(CountWith(g, "error", "set hostname on sysprep error"), 1u);  // asked once
}

}  // namespace
}  // namespace brivel::testing
