// ISO-mode calls of an image import, run by the real binary in an emulated
// ISO environment: exit lines, the queue on the guest disk, the IsoInit stage,
// the hand-over to the older agent copy and the agent's installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "tests/support/driver_fixture.h"
#include "tests/support/hives.h"
#include "tests/support/iso_machine.h"
#include "tests/support/paths.h"
#include "tests/support/pe_files.h"
#include "tests/support/standins.h"

using brivel::testing::kProg;
using brivel::testing::kMakerDir;
using brivel::testing::kIsoServiceImage;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Bare file name: tests reach it through GuestFile, or with kProg in front. It is both the
// leftover list an earlier run may have left in the guest and the list this run's records go into.
const std::string kQueue = "GSHELL_Main";
// Relative to the root of the SYSTEM hive. A hive that is not loaded by a running Windows has no
// CurrentControlSet link, so the numbered control set has to be spelled out.
const std::string kServiceKey = "ControlSet001\\Services\\brivel";
const std::vector<std::string> kTools = {"cmd.exe", "powershell.exe", "diskpart.exe", "dism.exe", "net.exe",
                                         "bcdedit.exe", "bcdboot.exe", "shutdown.exe"};

// Starts from the default options and lets the callback change single fields, so that constants
// and rows of a case table can be built in one expression. The callback runs before Opts returns,
// so it may capture locals by reference.
IsoMachine::Options Opts(std::function<void(IsoMachine::Options&)> change) {
  IsoMachine::Options o;
  change(o);
  return o;
}

// With the stage marked done beforehand, a call goes straight to its command, and what a test then
// sees in the log, queue and journal comes from the command alone.
const IsoMachine::Options kStageDone = Opts([](auto& o) { o.iso_init_done = true; });

// Every Windows tool of both systems journals when started.
void InstallTools(const IsoMachine& iso) {
  InstallStandins(iso.machine(), kTools, 'x');
  InstallStandins(iso.machine(), kTools, 'c');
}

// A failed exit line whose code is the process's exit status (8 bits here).
void ExpectFailed(const AgentResult& r, const std::string& what) {
  std::smatch m;
  // regex_match has to cover the whole output, so extra text or a trailing newline fails too. A
  // failed ASSERT leaves only this helper; the calling test goes on with its next check.
  ASSERT_TRUE(std::regex_match(r.std_out, m, std::regex("(-?[0-9]+):failed"))) << what << ": " << r.std_out;
  int code = std::stoi(m[1]);
  EXPECT_NE(code, 0) << what;
  // The printed code may be negative or larger than a byte, while the exit status keeps its low 8
  // bits: "-1:failed" goes with status 255, and 1627 would go with 91.
  EXPECT_EQ(code & 0xff, r.exit_code) << what;
}

nlohmann::ordered_json QueuedRecord(const std::string& name, const std::vector<std::string>& params) {
  return IsoMachine::Record(name, "Main", 0, params);
}

std::string Text(const std::vector<nlohmann::ordered_json>& records) { return IsoMachine::ListText(records); }

TEST(IsoMode, OutsideIsoModeNothingHappens) {
  TestMachine m;
  m.AddWindowsTree('c');
  WriteHive(m, HivePath('c', "SYSTEM"), kBasicSystemHive);
  WriteHive(m, HivePath('c', "SOFTWARE"),
            "[Microsoft\\Windows NT\\CurrentVersion]\n\"ProductName\"=\"Windows Server 2019 Datacenter\"\n");
  m.settings()["hypervisorSignature"] = "XenVMMXenVMM";  // ISO mode would hand over
  InstallStandinAt(m, "C:\\zorvik\\brivel\\brivel_old.exe");
  AgentRun run;
  run.args = {"config", "windowsXXX", "ntp", "10.0.0.1"};
  run.agent_path = "C:\\zorvik\\brivel\\brivel_new.exe";
  AgentResult r = RunAgent(BRIVEL_AGENT_BINARY, m, run);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.std_out, "");
  EXPECT_FALSE(m.Exists(kProg + "\\GSHELL_Main"));
  EXPECT_TRUE(ReadJournal(m).empty());
  std::string log;
  // The names of the log files don't matter here: all files of the directory are joined. The
  // iterator throws if the directory does not exist, so the agent must have created its log even
  // outside ISO mode.
  for (const auto& e : fs::directory_iterator(m.Host(kProg + "\\log")))
    log += ReadHostFile(e.path().string());
  // Shows that the agent did run and log, so that the two absent texts checked next are not just
  // the result of an empty log.
  EXPECT_NE(log.find(" parameter:"), std::string::npos) << log;
  EXPECT_EQ(log.find("IsStageIsoInitCalled"), std::string::npos) << log;
  EXPECT_EQ(log.find("ForwardToOldBrivel"), std::string::npos) << log;
}

TEST(IsoMode, FirstCallInstallsAndDropsTheOldQueueLaterCallsAppend) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  // The seeded record names another plugin than the call does, so the queue read back afterwards
  // tells a dropped leftover from one that was merely appended to.
  iso.machine().WriteFile(iso.GuestFile(kQueue), Text({QueuedRecord("Plugin_Main_ConfigDisk", {"disk"})}));

  AgentResult first = iso.Config({"ntp", "10.0.0.1"});
  EXPECT_EQ(first.std_out, "0:success");
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_TRUE(iso.IsoInitDone());
  // Compact, in record order: the old queue is gone, one record is new.
  EXPECT_EQ(iso.machine().ReadFile(iso.GuestFile(kQueue)),
            Text({QueuedRecord("Plugin_Main_ConfigNtp", {"ntp", "10.0.0.1"})}));
  std::string log = iso.Log();
  EXPECT_NE(log.find("[info] IsStageIsoInitCalled [false] Config is {IsIsoMode: true; systemdisk: c; "
                     "HyperVisorVendorId:KVMKVMKVM"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[info] Start Execute plugin Plugin_IsoInit_CopyApps\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] Start Execute plugin Plugin_IsoInit_CreateBrivel\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] The last residual GSHELL_Main has been removed \r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  // The agent is the guest's automatic own-process service.
  const std::string hive = iso.GuestSystemHive();
  EXPECT_EQ(ReadHiveString(iso.machine(), hive, kServiceKey, "ImagePath"),
            kIsoServiceImage);
  EXPECT_EQ(ReadHiveString(iso.machine(), hive, kServiceKey, "DisplayName"), "brivel service");
  EXPECT_EQ(ReadHiveInteger(iso.machine(), hive, kServiceKey, "start"), 2u);
  EXPECT_EQ(ReadHiveInteger(iso.machine(), hive, kServiceKey, "type"), 16u);

  // Same guest, second call: the stage is now marked done, so it is not repeated and the queue is
  // no longer a leftover. The first call's record must therefore survive, with the new one after
  // it.
  AgentResult second = iso.Config({"kms", "kms.example.com"});
  EXPECT_EQ(second.std_out, "0:success");
  log = iso.Log();
  EXPECT_NE(log.find("[info] IsStageIsoInitCalled [true] Config is "), std::string::npos) << log;
  // The log holds the text of both calls, so a count of one means the second call neither ran the
  // stage again nor removed the queue.
  EXPECT_EQ(CountOf(log, "Start Execute plugin Plugin_IsoInit_CopyApps"), 1u) << log;
  EXPECT_EQ(CountOf(log, "has been removed"), 1u) << log;
  EXPECT_EQ(iso.machine().ReadFile(iso.GuestFile(kQueue)),
            Text({QueuedRecord("Plugin_Main_ConfigNtp", {"ntp", "10.0.0.1"}),
                  QueuedRecord("Plugin_Main_ConfigKms", {"kms", "kms.example.com"})}));
}

// A leftover queue that cannot be removed is reported with the reason, and
// not claimed removed.
TEST(IsoMode, AReadOnlyLeftoverQueueIsReportedNotClaimedRemoved) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  const std::string old = Text({QueuedRecord("Plugin_Main_ConfigDisk", {"disk"})});
  iso.machine().WriteFile(iso.GuestFile(kQueue), old);
  fs::permissions(iso.machine().Host(iso.GuestFile(kQueue)), fs::perms::owner_write | fs::perms::group_write,
                  fs::perm_options::remove);

  AgentResult r = iso.Config({"ntp", "10.0.0.1"});
  // Failing to remove the leftover does not fail the stage, which still counts as done. The call
  // fails only afterwards, when its record cannot be added.
  EXPECT_TRUE(iso.IsoInitDone());
  const std::string log = iso.Log();
  EXPECT_NE(log.find("[error] remove the last residual GSHELL_Main failed: "), std::string::npos) << log;
  EXPECT_EQ(CountOf(log, "has been removed"), 0u) << log;
  // The read-only list refuses the new record too: the call fails and the
  // old record stays as it was.
  ExpectFailed(r, "read-only queue");
  EXPECT_EQ(iso.machine().ReadFile(iso.GuestFile(kQueue)), old);
}

// The guest runs what lies here as SYSTEM: nobody else may write into it.
TEST(IsoMode, TheGuestsDataDirectoryIsMadeForSystemAndAdministratorsOnly) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  // Removes whatever the test machine set up, so that the agent has to create both directories
  // itself and the permissions checked are the ones it chose.
  std::filesystem::remove_all(iso.machine().Host(kMakerDir));
  AgentResult run = iso.Config({"ntp", "10.0.0.1"});
  EXPECT_EQ(run.std_out, "0:success");
  for (const std::string& dir : {kMakerDir, kProg}) {
    auto perms = std::filesystem::status(iso.machine().Host(dir)).permissions();
    // No group or other bit may remain: 0700 leaves nothing under this mask, while 0755 would
    // leave 0055 and fail.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << dir;
  }
}

TEST(IsoMode, TheGuestsCustomisedConfigurationAppliesFromTheStageOn) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  // One disabled plugin belongs to the stage and one to the main list. The stage plugin is skipped
  // during this very call, which shows the file is read before the stage's plugins run.
  iso.machine().WriteFile(iso.GuestFile("customized_config"),
                          R"({"disabledPlugins":["Plugin_Main_ConfigNtp","Plugin_IsoInit_CreateBrivel"]})");
  EXPECT_EQ(iso.Config({"ntp", "10.0.0.1"}).std_out, "0:success");
  std::string log = iso.Log();
  EXPECT_NE(log.find("[info] CustomisedConfig exists\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] plugin Plugin_IsoInit_CreateBrivel is disabled\r\n"), std::string::npos) << log;
  // No ImagePath in the hive confirms the skip by its effect: the service was not registered,
  // whatever the log says.
  EXPECT_FALSE(ReadHiveString(iso.machine(), iso.GuestSystemHive(), kServiceKey, "ImagePath"));
  // Queued all the same: the guest skips it when it runs the list.
  EXPECT_EQ(iso.machine().ReadFile(iso.GuestFile(kQueue)),
            Text({QueuedRecord("Plugin_Main_ConfigNtp", {"ntp", "10.0.0.1"})}));
}

TEST(IsoMode, OtherVerbsEndWithSuccessAfterTheStage) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  // A bare "config" belongs in this group: with no word after it, it is not taken for a command to
  // queue and ends with success like an unknown verb.
  const std::vector<std::vector<std::string>> calls = {{"brivel"}, {"config"}, {"initialize"}, {"hello", "a", "b"}};
  for (const auto& args : calls) {
    AgentResult r = iso.Run(args);
    EXPECT_EQ(r.std_out, "0:success") << args[0];
    EXPECT_EQ(r.exit_code, 0) << args[0];
  }
  EXPECT_TRUE(iso.IsoInitDone());
  // All four calls share one guest, so the first runs the stage and the other three find it done.
  // No verb here may create a queue file.
  EXPECT_EQ(CountOf(iso.Log(), "Start Execute plugin Plugin_IsoInit_CopyApps"), 1u);
  EXPECT_FALSE(iso.GuestList(kQueue));
}

// An offline command whose plugin answers with a line of its own ends the
// call with that line and code 0.
TEST(IsoMode, AnOfflineCommandEndsWithItsPluginsLine) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, kStageDone);
  InstallTools(iso);
  WriteDriverRepository(iso.machine(), DriverRepository{});
  AgentResult r = iso.Config({"detect_os_version"});
  EXPECT_EQ(r.std_out, "0:success:support_standardized:Windows Server 2019 Datacenter") << iso.Log();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(JournalOf(iso.machine(), "dism").size(), 1u);
}

TEST(IsoMode, UnsupportedCommandsFail) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, kStageDone);
  // Command words are exact; "config" without a command word is one too.
  const std::vector<std::vector<std::string>> commands = {{"Ntp", "10.0.0.1"}, {}, {"reboot"}, {"ntp "}};
  for (const auto& command : commands) ExpectFailed(iso.Config(command), command.empty() ? "" : command[0]);
  std::string log = iso.Log();
  EXPECT_EQ(CountOf(log, "[error] AddPluginToCfg error: unsupported command\r\n"), commands.size()) << log;
  EXPECT_FALSE(iso.GuestList(kQueue));
}

TEST(IsoMode, QueueFailuresFailTheCall) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, kStageDone);
  // JSON cut off in the middle. The call must fail and leave these bytes alone; starting a fresh
  // list instead would silently lose records queued earlier.
  iso.machine().WriteFile(iso.GuestFile(kQueue), "{\"plugins\":");
  ExpectFailed(iso.Config({"dns", "8.8.8.8"}), "undecodable queue");
  EXPECT_EQ(iso.machine().ReadFile(iso.GuestFile(kQueue)), "{\"plugins\":");
  EXPECT_NE(iso.Log().find("[error] AddPluginToCfg error: "), std::string::npos);
}

TEST(IsoMode, PasswordsAreQueuedButNeverLogged) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, kStageDone);
  // A log of another service inside the guest. It exists before the passwd call and must be gone
  // after it, even though the call itself only queues a record.
  const std::string assist_log = "C:\\Program Files\\ZorvikService\\agent.log";
  iso.machine().WriteFile(assist_log, "earlier run");
  const std::string secret = "UzZdunB3MNJyjq==";
  AgentResult r = iso.Config({"passwd", "Administrator", secret});
  EXPECT_EQ(r.std_out, "0:success");
  EXPECT_FALSE(iso.machine().Exists(assist_log));
  auto queue = iso.GuestList(kQueue);
  ASSERT_TRUE(queue);
  // Both sides are compared as parsed JSON, so this checks the content of the record and not its
  // layout. The password parameter must be in the queue exactly as given.
  EXPECT_EQ(*queue, json::parse(Text({QueuedRecord("Plugin_Main_Chpwd", {"passwd", "Administrator", secret})})));

  // A queue that cannot be written reports its error, not the call.
  const std::string other_secret = "QW8bcHayroFtF3MepE==";
  fs::remove(iso.machine().Host(iso.GuestFile(kQueue)));
  // A directory under the queue's name cannot be opened as a file, so this call takes the error
  // path, where a message might quote the record that failed.
  fs::create_directories(iso.machine().Host(iso.GuestFile(kQueue)));
  ExpectFailed(iso.Config({"passwd", "Administrator", other_secret}), "queue is a directory");
  std::string log = iso.Log();
  EXPECT_NE(log.find("[error] AddPluginToCfg error: "), std::string::npos) << log;
  // Log and serial console are separate outputs, and each is searched for the password of the
  // successful call as well as that of the failed one.
  for (const std::string& text : {log, iso.Serial()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find(other_secret), std::string::npos) << text;
  }
}

// The servers are checked before they are queued (a hostile list is
// refused); the values after them, which the plugin never reads, travel in
// the record as given.
TEST(IsoMode, QueuedValuesAreKeptVerbatimAndRunNothing) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, kStageDone);
  InstallTools(iso);
  // Shell operators, quotes and backslashes, command substitution, text that looks like a queue,
  // non-ASCII bytes, a line break and an empty string: each would come back altered if it were
  // escaped wrongly, split or dropped.
  const std::vector<std::string> values = {"10.0.0.1\" & shutdown -r -t 0", "a\\b\"c", "$(reboot); `id` | x",
                                           "{\"plugins\":[]}", "\xe5\x90\x8d\xe5\xad\x97", "line\r\nbreak", ""};
  std::vector<std::string> command = {"ntp", "ntp.example.com,10.0.0.1"};
  command.insert(command.end(), values.begin(), values.end());
  EXPECT_EQ(iso.Config(command).std_out, "0:success");
  auto queue = iso.GuestList(kQueue);  // well-formed JSON
  ASSERT_TRUE(queue);
  EXPECT_EQ(*queue, json::parse(Text({QueuedRecord("Plugin_Main_ConfigNtp", command)})));
  EXPECT_TRUE(ReadJournal(iso.machine()).empty());
}

TEST(IsoMode, CachedQueueCallMountsNoHiveAndStartsNoTool) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, kStageDone);
  InstallTools(iso);
  ASSERT_EQ(iso.Config({"ntp", "10.0.0.1"}).std_out, "0:success");  // detects and caches
  // Without the guest's hives, any mount would fail the call.
  fs::remove(iso.machine().Host(HivePath('c', "SOFTWARE")));
  fs::remove(iso.machine().Host(iso.GuestSystemHive()));
  AgentResult r = iso.Config({"wsus", "http://wsus.example.com"});
  EXPECT_EQ(r.std_out, "0:success") << iso.Log();
  EXPECT_EQ(iso.GuestList(kQueue)->at("plugins").size(), 2u);
  EXPECT_TRUE(ReadJournal(iso.machine()).empty());
}

TEST(IsoMode, AFailedIsoInitStageEndsTheCallAndStaysDue) {
  struct Case {
    const char* name;
    IsoMachine::Options options;
    // Runs after the old queue has been written and before the call, so it can spoil the ISO or
    // the guest for its case.
    std::function<void(IsoMachine&)> setup;
    const char* record;  // also expected in the log
  };
  const Case cases[] = {
      {"no list", {}, [](IsoMachine& iso) { fs::remove(iso.machine().Host(std::string(IsoMachine::kIsoDir) + "\\IsoInit")); },
       nullptr},
      {"unknown plugin",
       {},
       [](IsoMachine& iso) {
         // A known plugin comes first and the unknown one second: one bad name fails the whole
         // stage, even when the list starts with a valid record.
         iso.WriteIsoInit({IsoMachine::Record("Plugin_IsoInit_CopyApps", "IsoInit"),
                           IsoMachine::Record("Plugin_IsoInit_Nope", "IsoInit")});
       },
       "Stage_ISO_INIT execute failed invalid plugin name"},
      {"no guest SYSTEM hive", Opts([](auto& o) { o.guest_system_hive = false; }), [](IsoMachine&) {}, nullptr},
      {"copy fails",
       {},
       [](IsoMachine& iso) {
         iso.machine().WriteFile(std::string(IsoMachine::kIsoDir) + "\\PRE_Main", "{}");
         // The ISO's PRE_Main is to be copied to this path; a directory already standing there
         // makes the copy fail.
         fs::create_directories(iso.machine().Host(iso.GuestFile("PRE_Main")));
       },
       "[error] BRIVEL_REPORT_ERROR:copy_filesEx err:"},
  };
  for (const auto& c : cases) {
    IsoMachine iso(BRIVEL_AGENT_BINARY, c.options);
    const std::string old_queue = Text({QueuedRecord("Plugin_Main_ConfigDisk", {"disk"})});
    iso.machine().WriteFile(iso.GuestFile(kQueue), old_queue);
    c.setup(iso);
    ExpectFailed(iso.Config({"ntp", "10.0.0.1"}), c.name);
    std::string log = iso.Log();
    EXPECT_NE(log.find("[error] Stage_ISO_INIT execute failed "), std::string::npos) << c.name << log;
    if (c.record) {
      EXPECT_NE(log.find(c.record), std::string::npos) << c.name << log;
    }
    EXPECT_FALSE(iso.IsoInitDone()) << c.name;
    // The leftover queue is dropped only when the stage has succeeded. After a failure it must be
    // unchanged byte for byte, without the old record removed or the new one added.
    EXPECT_EQ(iso.machine().ReadFile(iso.GuestFile(kQueue)), old_queue) << c.name;
  }

  // The next call runs the stage again.
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  iso.WriteIsoInit({IsoMachine::Record("Plugin_IsoInit_Nope", "IsoInit")});
  ExpectFailed(iso.Config({"ntp", "10.0.0.1"}), "first");
  // Only the list is put right; the guest is the one the failed call left behind. Success now
  // shows that the failure did not mark the stage as done.
  iso.WriteIsoInit(IsoMachine::DefaultIsoInit());
  EXPECT_EQ(iso.Config({"ntp", "10.0.0.1"}).std_out, "0:success");
  EXPECT_TRUE(iso.IsoInitDone());
}

TEST(IsoMode, GuestsThatNeedTheOldAgentAreHandedToIt) {
  struct Case {
    const char* product;
    // Either condition is enough by itself: the first case pairs a Xen signature with Windows
    // Server 2019, the second a KVM signature with Windows Server 2008.
    const char* hypervisor;
  } cases[] = {
      {"Windows Server 2019 Datacenter", "XenVMMXenVMM"},
      {"Windows Server 2008 Standard", "KVMKVMKVM"},
  };
  for (const auto& c : cases) {
    IsoMachine iso(BRIVEL_AGENT_BINARY, Opts([&](auto& o) {
                     o.product = c.product;
                     o.hypervisor = c.hypervisor;
                   }));
    InstallStandinAt(iso.machine(), std::string(IsoMachine::kIsoDir) + "\\brivel_old.exe");
    // What the old agent prints and how it ends is its own business.
    ScriptStandin(iso.machine(), "brivel_old", json::array({{{"stdout", "7:failed"}, {"exitCode", 7}}}));
    const std::vector<std::string> args = {"config", "windowsXXX", "passwd", "John Smith", "c2VjcmV0"};
    AgentResult r = iso.Run(args);
    EXPECT_EQ(r.std_out, "0:success") << c.product;
    EXPECT_EQ(r.exit_code, 0) << c.product;
    auto calls = JournalOf(iso.machine(), "brivel_old");
    ASSERT_EQ(calls.size(), 1u) << c.product;
    // The whole command line is passed on unchanged, and the account name with a space has to
    // arrive as one argument, which it does only if it is quoted properly.
    EXPECT_EQ(calls[0].args, args);
    EXPECT_EQ(ReadHiveString(iso.machine(), iso.GuestSystemHive(), kServiceKey, "ImagePath"),
              "c:\\ProgramData\\zorvik\\brivel\\brivel_old.exe service");
    EXPECT_EQ(ReadHiveInteger(iso.machine(), iso.GuestSystemHive(), kServiceKey, "start"), 2u);
    // This agent did nothing else.
    EXPECT_FALSE(iso.IsoInitDone());
    EXPECT_FALSE(iso.GuestList(kQueue));
    std::string log = iso.Log();
    EXPECT_NE(log.find("[info] ForwardToOldBrivel......\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("IsStageIsoInitCalled"), std::string::npos) << log;
    // The last argument is the password value. It goes to the older agent but must not appear in
    // this agent's log.
    EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos) << log;
    // The serial console was left to the old agent.
    std::string serial = iso.Serial();
    // The forwarding text is 24 characters plus CR and LF, hence 26. The size check comes first
    // because the subtraction would wrap around on a shorter text, and it also demands some output
    // before that line.
    EXPECT_TRUE(serial.size() > 26 && serial.substr(serial.size() - 26) == "ForwardToOldBrivel......\r\n") << serial;
  }
}

TEST(IsoMode, AMissingOldAgentFailsTheCall) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, Opts([](auto& o) { o.hypervisor = "XenVMMXenVMM"; }));
  AgentResult r = iso.Config({"ntp", "10.0.0.1"});
  EXPECT_EQ(r.std_out, "2:failed");
  EXPECT_EQ(r.exit_code, 2);
  // When the older agent cannot be used, no service is registered for it, and the call does not
  // fall back to running its own stage.
  EXPECT_FALSE(ReadHiveString(iso.machine(), iso.GuestSystemHive(), kServiceKey, "ImagePath"));
  EXPECT_FALSE(iso.IsoInitDone());
}

// The four numbers of a version as logged; zeros for none.
std::string Logged(const char* version) {
  if (version == nullptr) return "{0 0 0 0}";
  std::string v = version;
  for (char& ch : v)
    if (ch == '.') ch = ' ';
  return "{" + v + "}";
}

void WriteAgentExe(const TestMachine& m, const std::string& path, const char* version, const std::string& origin) {
  pegen::PeOptions o;
  o.arch = pegen::Arch::kX86;
  o.kind = pegen::Kind::kExe;
  o.file_version = pegen::ParseVersion(version);
  // The origin makes two files of the same version differ in their bytes. Otherwise the "same
  // version" case could not tell a kept guest file from one overwritten by the ISO's.
  o.strings = {{"Comments", origin}};
  WritePeFile(m, path, o);
}

TEST(IsoMode, CopyAppsKeepsANewerOrEqualAgentInTheGuest) {
  struct Case {
    const char* name;
    const char* iso_version;    // ISO's brivel_new.exe; nullptr: none
    const char* guest_version;  // guest's brivel_new.exe; nullptr: none
    bool guest_brivel_exe;
    bool executables_copied;
    // Expected only where the guest has brivel.exe but no brivel_new.exe, that is, where an older
    // generation is being replaced.
    bool marker;
  } cases[] = {
      {"no agent in the guest", "1.0.3.12", nullptr, false, true, false},
      {"older generation", "1.0.3.12", nullptr, true, true, true},
      {"older version", "1.0.3.12", "1.0.2.99", true, true, false},
      {"same version", "1.0.3.12", "1.0.3.12", true, false, false},
      {"newer version", "1.0.3.12", "1.1.0.0", true, false, false},
      {"ISO without brivel_new.exe", nullptr, nullptr, false, false, false},
  };
  const std::string iso_new = IsoMachine::kAgentPath;
  const std::string iso_old = std::string(IsoMachine::kIsoDir) + "\\brivel.exe";
  for (const auto& c : cases) {
    IsoMachine iso(BRIVEL_AGENT_BINARY);
    TestMachine& m = iso.machine();
    if (c.iso_version) WriteAgentExe(m, iso_new, c.iso_version, "iso");
    WriteAgentExe(m, iso_old, "1.0.0.0", "iso");
    // This file and the nested one below are not executables: they must reach the guest in every
    // case, whatever the version comparison decides.
    m.WriteFile(std::string(IsoMachine::kIsoDir) + "\\PRE_Main", "{}");
    m.WriteFile("X:\\zorvik\\vexorafix\\sub\\fix.txt", "fix");
    const std::string guest_new = iso.GuestFile("brivel_new.exe");
    const std::string guest_old = iso.GuestFile("brivel.exe");
    if (c.guest_version) WriteAgentExe(m, guest_new, c.guest_version, "guest");
    if (c.guest_brivel_exe) WriteAgentExe(m, guest_old, "0.9.0.0", "guest");
    // An absent file is noted as empty text, here and when reading back, so one comparison covers
    // both "still the same" and "still not there".
    const std::string before_new = m.Exists(guest_new) ? m.ReadFile(guest_new) : "";
    const std::string before_old = m.Exists(guest_old) ? m.ReadFile(guest_old) : "";

    AgentResult r = iso.Run({"brivel"});
    EXPECT_EQ(r.std_out, "0:success") << c.name << iso.Log();
    EXPECT_EQ(m.ReadFile(iso.GuestFile("PRE_Main")), "{}") << c.name;
    EXPECT_EQ(m.ReadFile(kMakerDir + "\\vexorafix\\sub\\fix.txt"), "fix") << c.name;
    if (c.executables_copied) {
      EXPECT_EQ(m.ReadFile(guest_new), m.ReadFile(iso_new)) << c.name;
      EXPECT_EQ(m.ReadFile(guest_old), m.ReadFile(iso_old)) << c.name;
    } else {
      EXPECT_EQ(m.Exists(guest_new) ? m.ReadFile(guest_new) : "", before_new) << c.name;
      EXPECT_EQ(m.Exists(guest_old) ? m.ReadFile(guest_old) : "", before_old) << c.name;
    }
    const std::string marker = iso.GuestFile("DONOT_RUN_CLOUDINIT_AFTER_REBOOT");
    EXPECT_EQ(m.Exists(marker), c.marker) << c.name;
    if (c.marker) {
      EXPECT_EQ(m.ReadFile(marker), "") << c.name;
    }
    std::string log = iso.Log();
    EXPECT_NE(log.find("[info] brivelVersionInISO = [" + Logged(c.iso_version) + "] brivelVersionInVM = [" +
                       Logged(c.guest_version) + "]\r\n"),
              std::string::npos)
        << c.name << log;
    EXPECT_NE(log.find(c.executables_copied ? "[info] Need copy brivel from iso to vm\r\n"
                                            : "[info] No need copy brivel from iso to vm\r\n"),
              std::string::npos)
        << c.name << log;
  }
}

TEST(IsoMode, ReinstallingReplacesTheServiceRegistration) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  // Seeds a registration that differs from the expected one in path, start value and display name,
  // so any value left over would show. The doubled backslashes reach the hive text as escapes for
  // single ones.
  WriteHive(iso.machine(), iso.GuestSystemHive(),
            std::string(kBasicSystemHive) + "[" + kServiceKey +
                "]\n\"ImagePath\"=\"c:\\\\ProgramData\\\\zorvik\\\\brivel\\\\brivel_old.exe service\"\n"
                "\"start\"=dword:3\n\"DisplayName\"=\"old\"\n");
  for (int run = 0; run < 2; ++run) {
    // Clearing the mark makes the stage due again: the first run replaces the older agent's
    // registration, the second one the agent's own.
    iso.SetIsoInitDone(false);
    ASSERT_EQ(iso.Run({"brivel"}).std_out, "0:success") << iso.Log();
  }
  EXPECT_EQ(CountOf(iso.Log(), "Start Execute plugin Plugin_IsoInit_CreateBrivel"), 2u);
  const std::string hive = iso.GuestSystemHive();
  EXPECT_EQ(ReadHiveSubKeys(iso.machine(), hive, "ControlSet001\\Services"),
            (std::vector<std::string>{"brivel", "stornvme"}));
  auto names = ReadHiveValueNames(iso.machine(), hive, kServiceKey);
  ASSERT_TRUE(names);
  // Compared as a set because the order of values does not matter, but the names must match
  // exactly: nothing may be left over and nothing left out.
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()),
            (std::set<std::string>{"ErrorControl", "start", "DisplayName", "ImagePath", "type", "ObjectName"}));
  EXPECT_EQ(ReadHiveString(iso.machine(), hive, kServiceKey, "ImagePath"),
            kIsoServiceImage);
  EXPECT_EQ(ReadHiveString(iso.machine(), hive, kServiceKey, "DisplayName"), "brivel service");
  EXPECT_EQ(ReadHiveString(iso.machine(), hive, kServiceKey, "ObjectName"), "LocalSystem");
  EXPECT_EQ(ReadHiveInteger(iso.machine(), hive, kServiceKey, "start"), 2u);
  EXPECT_EQ(ReadHiveInteger(iso.machine(), hive, kServiceKey, "ErrorControl"), 1u);
  EXPECT_EQ(ReadHiveInteger(iso.machine(), hive, "ControlSet001\\Services\\stornvme\\Parameters", "IoTimeoutValue"),
            65535u);
}

}  // namespace
}  // namespace brivel::testing
