// The boot run when the guest's surroundings misbehave in ways it cannot
// fix: a log file that takes no more records, a shutdown command that
// fails, a wall clock set by hours in the middle of the setup wait. The
// run still tells the platform what happened, goes on, and waits as long
// as it means to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/boot_guest.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const std::string kLogDir = kProg + "\\log";
const std::string kLoop = "the agent restarted the machine 3 times in a row";

bool Has(const Strings& all, const std::string& part) {
  return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

size_t Restarts(const TestMachine& m) { return JournalOf(m, "shutdown").size(); }

// The serial console is where the platform reads a guest in trouble: a log
// file that cannot take a record must not keep one from it, least of all
// the report of a restart held back.
TEST(BootField, TheSerialConsoleGetsEveryRecordWhenTheLogFileFails) {
  struct Case {
    const char* what;
    // Spoils the log file; the boot runs while the returned object lives.
    std::function<std::shared_ptr<void>(BootGuest&)> spoil;
  };
  const std::string today = "brivel.20261214.log";
  constexpr size_t kFull = 256 * 1024;
  const Case cases[] = {
      {"the log directory is a file",
       [](BootGuest& g) {
         g.machine().WriteFile(kLogDir, "in the way");
         return std::shared_ptr<void>();
       }},
      {"the disk takes no more bytes of the log file",
       [&](BootGuest& g) {
         g.machine().WriteFile(kLogDir + "\\" + today, std::string(kFull, 'x'));
         return std::shared_ptr<void>(std::make_shared<FileSizeLimit>(kFull));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootGuest g(BRIVEL_AGENT_BINARY);
    TestMachine& m = g.machine();
    m.settings()["clockStart"] = "2026-12-14T10:00:00";
    m.settings()["serialPort"] = "com1";
    std::ofstream(m.root() + "/com1").flush();
    // A later start whose per-start record asks for a restart at the limit.
    g.File("RESTART_COUNT", "3");
    g.List("INSTANCE_i-boot\\PERSTART_Main", {Record("Plugin_Main_ConfigHost", 1, "Frequency_PerStart")});
    const std::string log_file = kLogDir + "\\" + today;
    AgentResult r;
    std::string log_before;
    {
      auto spoiled = c.spoil(g);
      if (m.Exists(log_file)) log_before = m.ReadFile(log_file);
      r = g.Boot();
    }
    EXPECT_NE(r.std_err.find("Failed to write to log"), std::string::npos) << r.std_err;
    const std::string serial = ReadHostFile(m.root() + "/com1");
    const Strings info = LogMessages(serial, "info");
    const Strings errors = LogMessages(serial, "error");
    EXPECT_TRUE(Has(info, "brivel started, Version:")) << serial;
    EXPECT_TRUE(Has(info, "not first start")) << serial;
    EXPECT_TRUE(Has(info, "Start Execute plugin Plugin_Main_ConfigHost")) << serial;
    EXPECT_TRUE(Has(info, "brivel execution completed,need reboot [true]")) << serial;
    EXPECT_TRUE(Has(errors, "restart held back: " + kLoop)) << serial;
    EXPECT_TRUE(Has(errors, "BRIVEL_REPORT_ERROR:reboot_loop_error: " + kLoop)) << serial;
    EXPECT_EQ(Restarts(m), 0u);
    // Nothing reached the file that failed.
    if (!log_before.empty()) {
      EXPECT_EQ(m.ReadFile(log_file), log_before);
    }
  }
}

// The guest's SYSTEM hive with the computer-name keys of WIN-OLD.
void NameKeys(BootGuest& g) {
  WriteHive(g.machine(), HivePath('c', "SYSTEM"),
            std::string(kBasicSystemHive) +
                "[ControlSet001\\Services\\brivel]\n"
                "\"ImagePath\"=\"C:\\\\ProgramData\\\\zorvik\\\\brivel\\\\brivel.exe service\"\n"
                "[ControlSet001\\Control\\Terminal Server]\n\"fDenyTSConnections\"=dword:00000001\n"
                "[ControlSet001\\Control\\ComputerName\\ActiveComputerName]\n\"ComputerName\"=\"WIN-OLD\"\n"
                "[ControlSet001\\Control\\ComputerName\\ComputerName]\n\"ComputerName\"=\"WIN-OLD\"\n"
                "[ControlSet001\\Services\\Tcpip\\Parameters]\n\"Hostname\"=\"WIN-OLD\"\n\"NV Hostname\"=\"WIN-OLD\"\n");
}

// The start-time host-name check of an official image's first start
// restarts the machine for a new name. A restart that does not start is no
// restart: the run goes on with the first start, and the count of restarts
// in a row is not raised for it.
TEST(BootField, AShutdownThatFailsAtTheStartCheckLeavesTheFirstStartToRun) {
  struct Life {
    const char* what;
    nlohmann::json shutdown;  // the stand-in's answers
    std::function<void(BootGuest&)> after_first_boot;
  };
  const Life lives[] = {
      {"shutdown works: the first boot ends at the check", nlohmann::json::array(),
       [](BootGuest& g) {
         EXPECT_EQ(g.Started(), Strings{"Plugin_Main_ConfigHostname"}) << GuestLog(g.machine());
         EXPECT_TRUE(g.Exists("PRE_Main"));
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\RESTART_COUNT"), "1 i-boot");
         EXPECT_EQ(Restarts(g.machine()), 1u);
       }},
      {"shutdown fails: the first start runs on",
       nlohmann::json::array({{{"exitCode", 5}, {"stderr", "Access is denied.(5)\r\n"}}}),
       [](BootGuest& g) {
         const Strings started = g.Started();
         for (const char* plugin : {"Plugin_Main_ConfigHostname", "Plugin_Main_OpenRDP", "Plugin_Main_StartDepend"})
           EXPECT_NE(std::find(started.begin(), started.end(), plugin), started.end()) << plugin;
         EXPECT_TRUE(Has(LogMessages(g.machine(), "error"), "the machine is not restarting")) << GuestLog(g.machine());
         EXPECT_TRUE(g.Logged("info", "brivel execution completed,need reboot [true]")) << GuestLog(g.machine());
         // Tagged and filed, like any first start.
         for (const char* list : {"PRE_Main", "POST_Main", "PRE_Main_del", "POST_Main_del"}) EXPECT_FALSE(g.Exists(list));
         EXPECT_TRUE(g.Exists("INSTANCE_i-boot"));
         // Both attempts (the check's and the end of the run's) failed.
         EXPECT_EQ(Restarts(g.machine()), 2u);
         EXPECT_EQ(g.machine().ReadFile(kProg + "\\RESTART_COUNT"), "0 i-boot");
       }},
  };
  for (const Life& life : lives) {
    SCOPED_TRACE(life.what);
    GuestOptions o;
    o.hostname = "web01";
    BootGuest g(BRIVEL_AGENT_BINARY, o);
    NameKeys(g);
    ScriptStandin(g.machine(), "shutdown", life.shutdown);
    g.List("PRE_Main", {Record("Plugin_Main_OpenRDP")});
    g.List("POST_Main", {Record("Plugin_Main_StartDepend")});
    g.Boot();
    life.after_first_boot(g);
    // Either way the life settles: the next boot runs what is left of the
    // first start, or is a later start, and the machine is not restarted
    // in a loop.
    g.Boot();
    g.Boot();
    EXPECT_FALSE(g.Exists("PRE_Main"));
    EXPECT_TRUE(g.Logged("info", "not first start")) << GuestLog(g.machine());
    EXPECT_LE(Restarts(g.machine()), 3u);
  }
}

// The time service or the hypervisor sets the clock of a first boot, often
// by hours. The setup wait is bounded by elapsed time: a wall clock moved
// 3 hours ahead during it does not end it.
TEST(BootField, AWallClockJumpDuringTheSetupWaitDoesNotEndIt) {
  GuestOptions o;
  o.image_state = "IMAGE_STATE_UNDEPLOYABLE";
  BootGuest g(BRIVEL_AGENT_BINARY, o);
  TestMachine& m = g.machine();
  m.settings()["clockStart"] = "2026-12-14T10:00:00";
  m.settings()["clockOffsetFile"] = "clock-offset";
  g.List("PRE_Main", {});
  g.List("POST_Main", {});
  // The first host-name attempt of the wait asks for the instance id: the
  // clock moves while it waits for the answer.
  const std::string offset = m.root() + "/clock-offset";
  g.server().Answer("/latest/meta-data/instance-id",
                    HttpAnswer::Ok("i-boot").OnRequest([offset] { std::ofstream(offset) << "10800\n"; }));
  g.Boot();

  const std::string log = GuestLog(m);
  const Strings info = LogMessages(m, "info");
  const size_t passes = static_cast<size_t>(std::count(info.begin(), info.end(), "ImageState:IMAGE_STATE_UNDEPLOYABLE"));
  // The clock did move, before the wait's first pass ended.
  EXPECT_NE(log.find("[2026/12/14 10:00:"), std::string::npos) << log.substr(0, 1000);
  const size_t first_pass = log.find("ImageState:IMAGE_STATE_UNDEPLOYABLE");
  ASSERT_NE(first_pass, std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.rfind("[2026/12/14 13:00:", first_pass), std::string::npos) << log.substr(0, 2000);
  // 500 one-second passes, unless 505 s of agent time ran out first: each
  // pass sleeps one second of it, so only a slow host takes a few off.
  // Bounded by the wall clock, the wait ended after the first pass.
  EXPECT_LE(passes, 500u);
  EXPECT_GE(passes, 400u) << log.substr(0, 2000);
  EXPECT_TRUE(g.Logged("info", "NON_ISO_MODE first start"));
}

}  // namespace
}  // namespace brivel::testing
