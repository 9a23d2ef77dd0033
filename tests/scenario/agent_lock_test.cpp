// Agents side by side on one machine: the service's boot run and a manual
// one started together, ISO-mode calls an orchestrator runs at once, a run
// that holds the agent lock and one killed while it held it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "plugin/framework/plugin.h"
#include "tests/support/boot_guest.h"
#include "tests/support/iso_guest.h"
#include "tests/support/iso_machine.h"
#include "tests/support/paths.h"
#include "tests/support/self_child.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;
using brivel::testing::kAgentExe;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const std::string kHeld = "another brivel run holds " + kProg + "\\brivel.lock, this run ends";
constexpr char kCompleted[] = "brivel execution completed,need reboot [false]";
constexpr char kHolderVar[] = "BRIVEL_LOCK_HOLDER";

// The test binary re-run as another process that holds the lock at `path`
// until it is killed.
[[noreturn]] void HoldLock(const char* path) {
  auto lock = platform::FileLock::TryAcquire(path);
  if (lock.ok()) std::printf("held\n");
  else std::printf("not held: %s\n", lock.error().message().c_str());
  std::fflush(stdout);
  for (;;) pause();
}

// An ISO-configured first start that runs tools, cloud-init with a user
// script, and files a per-start record.
void FirstStartLists(BootGuest& g) {
  g.List("PRE_Main", {Record("Plugin_Main_StartDepend")});
  g.List("GSHELL_Main", {WithParams(Record("Plugin_Main_ConfigNtp"), {"ntp", "10.0.0.1"}), Record("Plugin_Main_Cloudinit"),
                         WithParams(Record("Plugin_Main_ConfigNtp", 0, "Frequency_PerStart"), {"ntp", "10.0.0.2"})});
  g.List("POST_Main", {Record("Plugin_Main_OpenRDP")});
}

GuestOptions WithUserData() {
  GuestOptions o;
  o.user_data = "[powershell]\r\necho hi\r\n";
  return o;
}

std::map<std::string, size_t> CallsPerTool(const TestMachine& m) {
  std::map<std::string, size_t> calls;
  for (const auto& e : ReadJournal(m)) ++calls[e.tool];
  return calls;
}

size_t UserScriptRuns(const TestMachine& m) {
  size_t n = 0;
  for (const auto& e : JournalOf(m, "powershell"))
    for (const auto& a : e.args) n += a.find("userdata") != std::string::npos ? 1 : 0;
  return n;
}

size_t Count(const Strings& all, const std::string& message) {
  return static_cast<size_t>(std::count(all.begin(), all.end(), message));
}

// The runs of a machine log to one file; a run this test did not start
// itself (the service's) is awaited through it, bounded.
bool AwaitRunsEnded(const TestMachine& m, size_t runs) {
  for (int i = 0; i < 1200; ++i) {
    const Strings info = LogMessages(m, "info");
    if (Count(info, kCompleted) + Count(info, kHeld) >= runs) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void PlaceAgent(TestMachine& m) {
  fs::copy_file(BRIVEL_AGENT_BINARY, m.Host(kAgentExe));
  m.Save();
}

TEST(AgentLock, TheServiceRunAndAManualRunTogetherConfigureTheMachineOnce) {
  // The same life with one run, for what a single run does.
  BootGuest alone(BRIVEL_AGENT_BINARY, WithUserData());
  FirstStartLists(alone);
  alone.Boot();
  ASSERT_TRUE(alone.Logged("info", kCompleted)) << GuestLog(alone.machine());
  const auto single_run = CallsPerTool(alone.machine());
  ASSERT_EQ(UserScriptRuns(alone.machine()), 1u);

  BootGuest g(BRIVEL_AGENT_BINARY, WithUserData());
  TestMachine& m = g.machine();
  FirstStartLists(g);
  // Long enough that the two runs overlap whoever starts first.
  ScriptStandin(m, "w32tm", nlohmann::json::array({{{"durationMs", 1500}}}));
  PlaceAgent(m);
  {
    SelfChild service(m, m.Host(kAgentExe), kAgentExe, {"service"}, {});
    SelfChild manual(m, m.Host(kAgentExe), kAgentExe, {"brivel"}, {});
    EXPECT_EQ(WEXITSTATUS(service.Wait()), 0);
    EXPECT_EQ(WEXITSTATUS(manual.Wait()), 0);
  }
  ASSERT_TRUE(AwaitRunsEnded(m, 2)) << GuestLog(m);
  const Strings info = LogMessages(m, "info");
  EXPECT_EQ(Count(info, kCompleted), 1u) << GuestLog(m);
  EXPECT_EQ(Count(info, kHeld), 1u) << GuestLog(m);
  EXPECT_EQ(Count(info, "ISO_MODE first start"), 1u);
  EXPECT_EQ(CallsPerTool(m), single_run);
  EXPECT_EQ(UserScriptRuns(m), 1u);

  // The next boot is a later start of the one instance, free to run.
  const size_t ntp_before = JournalOf(m, "w32tm").size();
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "not first start")) << GuestLog(m);
  EXPECT_EQ(Count(LogMessages(m, "info"), kCompleted), 2u) << GuestLog(m);
  EXPECT_GT(JournalOf(m, "w32tm").size(), ntp_before);
  EXPECT_EQ(UserScriptRuns(m), 1u);
}

TEST(AgentLock, ABootRunThatFindsTheLockHeldEndsAtOnceAndAKilledRunLeavesItFree) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  TestMachine& m = g.machine();
  g.List("PRE_Main", {});
  g.List("GSHELL_Main", {WithParams(Record("Plugin_Main_ConfigNtp"), {"ntp", "10.0.0.1"})});
  g.List("POST_Main", {});
  // The first run's tool outlives the run: it must not keep the lock.
  ScriptStandin(m, "w32tm", nlohmann::json::array({{{"durationMs", 2000}, {"times", 1}}}));
  PlaceAgent(m);
  {
    SelfChild first(m, m.Host(kAgentExe), kAgentExe, {"brivel"}, {});
    bool started = false;
    for (int i = 0; i < 600 && !started; ++i) {
      started = g.Logged("info", "Start Execute plugin Plugin_Main_ConfigNtp");
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(started) << GuestLog(m);
    g.Boot();
    EXPECT_TRUE(g.Logged("info", kHeld)) << GuestLog(m);
    EXPECT_EQ(g.Started(), Strings{"Plugin_Main_ConfigNtp"}) << "the second run ran nothing";
    EXPECT_TRUE(g.Exists("GSHELL_Main"));
    kill(first.pid(), SIGKILL);
    first.Wait();
  }
  g.Boot();
  EXPECT_EQ(Count(LogMessages(m, "info"), kHeld), 1u) << GuestLog(m);
  EXPECT_TRUE(g.Logged("info", kCompleted)) << GuestLog(m);
  EXPECT_FALSE(g.Exists("GSHELL_Main"));
  EXPECT_FALSE(g.Exists("GSHELL_Main_del"));
}

TEST(AgentLock, ConcurrentQueueCallsKeepEveryRecord) {
  IsoMachine::Options o;
  o.iso_init_done = true;
  IsoMachine iso(BRIVEL_AGENT_BINARY, o);
  // Real waits: a call finds the lock held by another and waits its turn.
  iso.machine().settings()["timeScale"] = 1;
  ASSERT_EQ(iso.Config({"ntp", "10.0.1.0"}).std_out, "0:success");
  iso.machine().Save();
  std::set<std::string> queued = {"10.0.1.0"};
  std::vector<std::unique_ptr<SelfChild>> calls;
  for (int i = 1; i <= 12; ++i) {
    const std::string address = "10.0.1." + std::to_string(i);
    queued.insert(address);
    calls.push_back(std::make_unique<SelfChild>(iso.machine(), BRIVEL_AGENT_BINARY, IsoMachine::kAgentPath,
                                                Strings{"config", "windowsXXX", "ntp", address},
                                                std::vector<std::pair<std::string, std::string>>{}));
  }
  for (auto& call : calls) {
    EXPECT_EQ(call->ReadRest(), "0:success");
    EXPECT_EQ(WEXITSTATUS(call->Wait()), 0);
  }
  auto list = iso.GuestList("GSHELL_Main");
  ASSERT_TRUE(list);
  std::multiset<std::string> found;
  for (const auto& record : (*list)["plugins"]) found.insert(record["params"].back().get<std::string>());
  EXPECT_EQ(found, std::multiset<std::string>(queued.begin(), queued.end()));
}

// The agent clock (milliseconds) of the first record of `level` that
// contains `part`; -1 when there is none.
long long AgentMsOf(const std::string& log, const std::string& level, const std::string& part) {
  static const std::regex record(R"(\[pid=\d+,iso=\d\]\[[^\]]*\]\[(\d+)\]\[(\w+)\] ([^\r\n]*))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), record); it != std::sregex_iterator(); ++it)
    if ((*it)[2] == level && (*it)[3].str().find(part) != std::string::npos) return std::stoll((*it)[1]);
  return -1;
}

TEST(AgentLock, AHeldLockFailsAQueueCallAfterAMinuteAndAKilledHolderFreesIt) {
  if (const char* path = std::getenv(kHolderVar)) HoldLock(path);
  IsoMachine::Options o;
  o.iso_init_done = true;
  IsoMachine iso(BRIVEL_AGENT_BINARY, o);
  iso.machine().settings()["timeScale"] = 0.01;
  ASSERT_EQ(iso.Config({"ntp", "10.0.0.1"}).std_out, "0:success");
  const std::string queue = iso.GuestFile("GSHELL_Main");
  const std::string before = iso.machine().ReadFile(queue);
  const std::string lock = iso.GuestFile("brivel.lock");

  SelfChild holder(iso.machine(), "AgentLock.AHeldLockFailsAQueueCallAfterAMinuteAndAKilledHolderFreesIt",
                   {{kHolderVar, lock}});
  ASSERT_TRUE(holder.AwaitLine("held"));
  const auto start = std::chrono::steady_clock::now();
  AgentResult r = iso.Config({"ntp", "10.0.0.2"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the wait is scaled";
  EXPECT_EQ(r.std_out, "32:failed");
  EXPECT_EQ(r.exit_code, 32);
  EXPECT_EQ(iso.machine().ReadFile(queue), before);
  const std::string log = iso.Log();
  const long long waiting = AgentMsOf(log, "info", "waiting for the agent lock " + lock);
  const long long gave_up = AgentMsOf(log, "error", "the agent lock " + lock + " is still held by another run after 60 s");
  ASSERT_GE(waiting, 0) << log;
  ASSERT_GE(gave_up, 0) << log;
  // The stamps are wall-clock, the wait is elapsed time: they agree to
  // within the slew a time service applies to the wall clock.
  EXPECT_GE(gave_up - waiting, 59990);
  EXPECT_LT(gave_up - waiting, 61000);
  EXPECT_NE(AgentMsOf(log, "error", "AddPluginToCfg error: "), -1) << log;

  // A holder that dies, however it dies, leaves the lock free at once.
  kill(holder.pid(), SIGKILL);
  holder.Wait();
  r = iso.Config({"ntp", "10.0.0.3"});
  EXPECT_EQ(r.std_out, "0:success");
  EXPECT_EQ(CountOf(iso.Log(), "waiting for the agent lock"), 1u);
  auto list = iso.GuestList("GSHELL_Main");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["plugins"].size(), 2u);
  EXPECT_EQ((*list)["plugins"].back()["params"].back(), "10.0.0.3");
}

// A call waits for the environment's lock as long as a first call's stage
// can take, then fails with its exit line before touching the guest.
TEST(AgentLock, AHeldEnvironmentLockFailsACallAfterHalfAnHour) {
  if (const char* path = std::getenv(kHolderVar)) HoldLock(path);
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  iso.machine().settings()["timeScale"] = 0.001;
  iso.machine().settings()["agentPath"] = IsoMachine::kAgentPath;
  iso.machine().Save();
  const std::string lock = std::string(IsoMachine::kIsoDir) + "\\brivel.lock";
  SelfChild holder(iso.machine(), "AgentLock.AHeldEnvironmentLockFailsACallAfterHalfAnHour", {{kHolderVar, lock}});
  ASSERT_TRUE(holder.AwaitLine("held"));
  AgentResult r = iso.Config({"ntp", "10.0.0.2"});
  EXPECT_EQ(r.std_out, "32:failed");
  EXPECT_EQ(r.exit_code, 32);
  const std::string log = iso.Log();
  const long long waiting = AgentMsOf(log, "info", "waiting for the agent lock " + lock);
  const long long gave_up = AgentMsOf(log, "error", "the agent lock " + lock + " is still held by another run after 1800 s");
  ASSERT_GE(waiting, 0) << log;
  ASSERT_GE(gave_up, 0) << log;
  EXPECT_GE(gave_up - waiting, 1'799'990);
  EXPECT_LT(gave_up - waiting, 1'810'000);
  // Nothing of the guest was looked at or changed.
  EXPECT_EQ(CountOf(log, "IsStageIsoInitCalled"), 0u) << log;
  EXPECT_FALSE(iso.IsoInitDone());
  EXPECT_FALSE(iso.GuestList("GSHELL_Main"));

  kill(holder.pid(), SIGKILL);
  holder.Wait();
  r = iso.Config({"ntp", "10.0.0.3"});
  EXPECT_EQ(r.std_out, "0:success");
  EXPECT_TRUE(iso.IsoInitDone());
}

// The first calls of an image import, started together on an environment
// whose IsoInit stage has not run: the stage runs once, before any call
// queues, and every call that answered success has its record in the
// guest's queue. No call meets a sibling's hive mount or temporary file.
TEST(AgentLock, ConcurrentFirstCallsRunTheStageOnceAndKeepEveryRecord) {
  constexpr int kTrials = 3;
  constexpr int kCalls = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    IsoMachine iso(BRIVEL_AGENT_BINARY);
    // Real waits: a call finds the environment's lock held and waits its turn.
    iso.machine().settings()["timeScale"] = 1;
    iso.machine().settings()["agentPath"] = IsoMachine::kAgentPath;
    iso.machine().Save();
    std::vector<std::unique_ptr<SelfChild>> calls;
    for (int i = 1; i <= kCalls; ++i) {
      calls.push_back(std::make_unique<SelfChild>(
          iso.machine(), BRIVEL_AGENT_BINARY, IsoMachine::kAgentPath,
          Strings{"config", "windowsXXX", "ntp", "10.0.1." + std::to_string(i)},
          std::vector<std::pair<std::string, std::string>>{}));
    }
    std::multiset<std::string> answered;
    for (int i = 1; i <= kCalls; ++i) {
      const std::string line = calls[static_cast<size_t>(i - 1)]->ReadRest();
      const int status = calls[static_cast<size_t>(i - 1)]->Wait();
      EXPECT_EQ(line, "0:success") << "call " << i;
      EXPECT_EQ(line, std::to_string(WEXITSTATUS(status)) + ":" + (WEXITSTATUS(status) == 0 ? "success" : "failed"));
      if (line == "0:success") answered.insert("10.0.1." + std::to_string(i));
    }
    const std::string log = iso.Log();
    EXPECT_EQ(CountOf(log, "Start Execute plugin Plugin_IsoInit_CopyApps"), 1u) << log;
    EXPECT_EQ(CountOf(log, "The last residual GSHELL_Main has been removed"), 0u) << log;
    EXPECT_TRUE(iso.IsoInitDone());
    auto list = iso.GuestList("GSHELL_Main");
    ASSERT_TRUE(list) << log;
    std::multiset<std::string> found;
    for (const auto& record : (*list)["plugins"]) found.insert(record["params"].back().get<std::string>());
    EXPECT_EQ(found, answered) << log;
  }
}

}  // namespace
}  // namespace brivel::testing
