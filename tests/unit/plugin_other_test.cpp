// The remaining boot-time plugins in a running guest on c: the registry
// switch for remote desktop, the disk and service scripts (the script the
// stand-in powershell.exe received, read back into its commands, since the
// stand-in cannot run them), the
// cmd tools, the assistant installer, the driver report and the volume
// extension, their log records captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/win_errors.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_factory.h"
#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/pe_files.h"
#include "tests/support/ps_script.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;
using brivel::testing::kMakerDir;

namespace brivel::plugin {
namespace {

using nlohmann::json;
using testing::JournalOf;
using Strings = std::vector<std::string>;

// The fixture writes this hive and the tests read it back, so both sides have to name the same
// file.
const std::string kSystemHive = testing::HivePath('c', "SYSTEM");

// Current is 1, which goes with the ControlSet001 key below it. fDenyTSConnections starts at 1, so
// a 0 found later can only come from the plugin. TSUserEnabled is a neighbour whose 0 must
// survive.
const std::string kHiveWithTerminalServer =
    "[Select]\n\"Current\"=dword:1\n"
    "[ControlSet001\\Control\\Terminal Server]\n\"fDenyTSConnections\"=dword:1\n\"TSUserEnabled\"=dword:0\n";
// Control exists here but has no Terminal Server below it, so a key created by mistake would show
// up as a subkey of Control.
const std::string kHiveWithoutTerminalServer = "[Select]\n\"Current\"=dword:1\n[ControlSet001\\Control]\n";

// A running guest on c with stand-ins for every tool these plugins start or
// could start by mistake.
class MainGuestTest : public ::testing::Test {
 protected:
  MainGuestTest() {
    m_.AddWindowsTree('c');
    m_.settings()["timeScale"] = 0;
    m_.settings()["agentPath"] = testing::kAgentExe;
    testing::InstallStandins(m_, {"cmd.exe", "powershell.exe", "diskpart.exe", "cacls.exe", "certutil.exe"});
    testing::WriteHive(m_, kSystemHive, kHiveWithTerminalServer);
    Activate();
    config::globalCfg.GuestSystemDisk = 'c';
    config::globalCfg.Version = "2019";
  }
  // A test that changes the settings after construction calls this again, as the volume test does
  // after setting freeMiB.
  void Activate() {
    m_.Activate();
  }

  // Checks and runs the plugin as the framework does.
  static Error Run(const std::string& name, const std::string& stage = "Main", ParamList params = std::nullopt) {
    Plugin record;
    record.Name = name;
    record.Stage = stage;
    record.Frequency = kFrequencyFirstStart;
    record.Params = std::move(params);
    auto made = createPlugin(record);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the check is an EXPECT
    // followed by an explicit return.
    EXPECT_TRUE(made.ok()) << name;
    if (!made.ok()) return made.error();
    // An Error is true when it holds a failure, so EXPECT_FALSE(Run(...)) means success. A record
    // that fails the check never reaches Execute.
    if (Error err = made.value()->CheckParams()) return err;
    return made.value()->Execute();
  }

  // The scripts powershell.exe was given, one argument each, in order.
  Strings Scripts() const {
    // The journal covers the whole test so far, so a test that runs several plugins sees the
    // earlier scripts as well.
    Strings scripts;
    for (const auto& call : JournalOf(m_, "powershell")) {
      EXPECT_EQ(call.args.size(), 1u);
      // A call without arguments still adds an entry, so index n stays the script of call n.
      scripts.push_back(call.args.empty() ? "" : call.args[0]);
    }
    return scripts;
  }

  testing::TestMachine m_;
  // Declared after m_, and both members exist before the constructor body runs, so the capture is
  // there before Activate.
  testing::LogCapture records_;
};

// Each name is refused in two wrong stages with an exact message, such as "Plugin_Main_OpenRDP
// must run in Main", and then accepted in Main.
TEST_F(MainGuestTest, EveryPluginChecksItsStageOnly) {
  const char* names[] = {
      "Plugin_Main_OpenRDP",      "Plugin_Main_ConfigDisk",         "Plugin_Main_StartDepend",
      "Plugin_Main_FixSecurity",  "Plugin_Main_InstallCert",        "Plugin_Main_LaunchAssist",
      "Plugin_Main_ExtendVolume", "Plugin_Main_PrintDriverVersion", "Plugin_Main_ConfigHost",
      "Plugin_Main_InstallZorvikAssist",
  };
  for (const std::string name : names) {
    for (const char* stage : {"IsoConfig", "IsoInit"})
      EXPECT_EQ(Run(name, stage, Strings{"x"}).message(), name + " must run in Main") << stage;
    // Built here and not through Run, because Run would go on to Execute and this test wants the
    // plugins checked but not run.
    auto made = createPlugin(Plugin{0, 0, name, "Main", std::string(kFrequencyFirstStart), std::nullopt});
    ASSERT_TRUE(made.ok()) << name;
    EXPECT_FALSE(made.value()->CheckParams()) << name;
  }
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
  // Nothing ran, so nothing was switched either.
  EXPECT_EQ(testing::ReadHiveInteger(m_, kSystemHive, "ControlSet001\\Control\\Terminal Server", "fDenyTSConnections"),
            1u);
}

TEST_F(MainGuestTest, HostAndAssistRecordsAreAcceptedAndDoNothing) {
  // ParamList() is no list at all, while ParamList(Strings{}) is a list without elements. The last
  // list holds text that PowerShell or cmd would act on if it were passed to them, which the empty
  // journal rules out.
  for (const char* name : {"Plugin_Main_ConfigHost", "Plugin_Main_InstallZorvikAssist"})
    for (const ParamList& params : {ParamList(), ParamList(Strings{}), ParamList(Strings{"host"}),
                                    ParamList(Strings{"installZorvikService", "$(calc)", "a\r\nb", "& calc"})})
      EXPECT_FALSE(Run(name, "Main", params)) << name;
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
}

TEST_F(MainGuestTest, OpenRdpAllowsConnectionsAndTouchesNothingElse) {
  const std::string key = "ControlSet001\\Control\\Terminal Server";
  EXPECT_FALSE(Run("Plugin_Main_OpenRDP"));
  // Read as a raw value, so that the type and width are checked along with the number.
  auto value = testing::ReadHiveValue(m_, kSystemHive, key, "fDenyTSConnections");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, 4u);  // REG_DWORD
  // Four zero bytes: the 1 became 0 and the value kept the size of a DWORD.
  EXPECT_EQ(value->data, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(testing::ReadHiveInteger(m_, kSystemHive, key, "TSUserEnabled"), 0u);
  // Comparing the full list of names shows that no value was added or removed beside the changed
  // one.
  EXPECT_EQ(testing::ReadHiveValueNames(m_, kSystemHive, key), (Strings{"fDenyTSConnections", "TSUserEnabled"}));
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
}

TEST_F(MainGuestTest, OpenRdpFailsWhenTheKeyIsMissingAndCreatesNothing) {
  // Replaces the hive the constructor wrote, which does have the key.
  testing::WriteHive(m_, kSystemHive, kHiveWithoutTerminalServer);
  Error err = Run("Plugin_Main_OpenRDP");
  EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << err.message();
  // An empty list means that neither Terminal Server nor another key was created on the way to the
  // failure.
  EXPECT_EQ(testing::ReadHiveSubKeys(m_, kSystemHive, "ControlSet001\\Control"), Strings{});
}

// ---- scripts ----

bool Has(const Strings& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Text that does not parse fails the test and yields an empty script, so callers can go on with
// their checks without reading an empty optional.
testing::PsScript Parsed(const std::string& text) {
  auto script = testing::ParsePs(text);
  EXPECT_TRUE(script.has_value()) << "does not parse: " << text;
  return script ? *script : testing::PsScript{};
}

// A diskpart run of the disk script: the diskpart commands it pipes, and
// the condition of the `if` that holds it (empty: a loop holds it, it runs
// for every disk or partition of the loop).
struct DiskpartRun {
  Strings commands;
  Strings guard;
  // Compares commands and guard together, so a whole list of runs can be checked with one
  // EXPECT_EQ.
  bool operator==(const DiskpartRun&) const = default;
};

// Keeps the order in which the calls stand in the script. A call held by `if ($disk.PartitionStyle
// -eq RAW)` gets the guard {"$disk.PartitionStyle", "-eq", "RAW"}.
std::vector<DiskpartRun> DiskpartRuns(const testing::PsScript& script) {
  std::vector<DiskpartRun> runs;
  for (const auto& call : script.Named("Invoke-Diskpart")) {
    DiskpartRun run{call.ArgTexts(), {}};
    // owner is an index into script.commands and is tested for being negative before the cast,
    // which would turn it into a huge index. Only the direct owner counts: a call held by a
    // foreach keeps an empty guard.
    if (call.owner >= 0 && script.commands[static_cast<size_t>(call.owner)].name == "if")
      run.guard = script.commands[static_cast<size_t>(call.owner)].ArgTexts();
    runs.push_back(run);
  }
  return runs;
}

TEST_F(MainGuestTest, ConfigDiskRunsTheScriptOfTheGuestVariant) {
  // $DiskNumber stays as written, because the script is parsed and not run, so no variable is ever
  // filled in.
  const Strings online{"select disk $DiskNumber", "attribute disk clear readonly", "online disk"};
  const Strings import{"select disk $DiskNumber", "import"};
  // A RAW disk is cleaned and converted to GPT before it is partitioned. The WMI variant below
  // picks disks with no partitions and leaves out those two steps.
  const Strings raw_disk{"select disk $DiskNumber", "clean", "convert gpt", "create partition primary",
                         "format quick", "assign"};
  const Strings empty_disk{"select disk $DiskNumber", "create partition primary", "format quick", "assign"};
  // The order matters in this comparison: offline disks come online, RAW disks are partitioned,
  // and the last two runs have no condition of their own.
  const std::vector<DiskpartRun> cmdlet_runs{{online, {"$disk.OperationalStatus", "-eq", "offline"}},
                                             {raw_disk, {"$disk.PartitionStyle", "-eq", "RAW"}},
                                             {online, {}},
                                             {import, {}}};
  const std::vector<DiskpartRun> wmi_runs{
      {online, {}}, {empty_disk, {"$disk.Partitions", "-eq", "0"}}, {online, {}}, {import, {}}};
  // The cmdlet variant asks for all partitions and filters them in the script, which the end of
  // the test checks. The WMI variant puts its filter into the query.
  const std::vector<Strings> cmdlet_queries{{"-Class", "Win32_DiskPartition"}};
  const std::vector<Strings> wmi_queries{{"-Class", "win32_diskdrive"},
                                         {"-Class", "Win32_DiskPartition", "-Filter", "Type='Logical Disk Manager'"}};
  // "2008R2win7x64" shows that win7 may stand inside a longer version, and the empty version shows
  // that the cmdlets are the default.
  struct Case {
    const char* version;
    bool cmdlets;  // Get-Disk for the disks, else WMI
    std::vector<DiskpartRun> runs;
    std::vector<Strings> wmi;  // the WMI queries, in order
  } cases[] = {
      {"2019", true, cmdlet_runs, cmdlet_queries},
      {"win7", false, wmi_runs, wmi_queries},
      {"2008R2win7x64", false, wmi_runs, wmi_queries},
      {"", true, cmdlet_runs, cmdlet_queries},
  };
  // A command outside this list fails the test even when the expected diskpart runs are all
  // present.
  const Strings allowed{"function", "diskpart.exe", "Write-Output", "foreach", "if", "Invoke-Diskpart",
                        "Get-Disk", "Get-WmiObject", "Where-Object"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    config::globalCfg.Version = c.version;
    EXPECT_FALSE(Run("Plugin_Main_ConfigDisk", "Main", Strings{"disk"}));
    // The journal still holds the scripts of the earlier cases, so the last one belongs to this
    // case.
    const std::string text = Scripts().back();
    const testing::PsScript script = Parsed(text);

    for (const auto& name : script.CommandNames()) EXPECT_TRUE(Has(allowed, name)) << name << " in " << text;
    // diskpart reads the commands of one call, and only Invoke-Diskpart calls it
    const auto functions = script.Named("function");
    // An ASSERT, since the next lines index the first element.
    ASSERT_EQ(functions.size(), 1u) << text;
    ASSERT_FALSE(functions[0].args.empty());
    EXPECT_EQ(functions[0].args[0].text, "Invoke-Diskpart") << text;
    const auto diskpart = script.Named("diskpart.exe");
    ASSERT_EQ(diskpart.size(), 1u) << text;
    // Must hold before the cast below, which uses owner as an index.
    ASSERT_GE(diskpart[0].owner, 0) << text;
    EXPECT_EQ(script.commands[static_cast<size_t>(diskpart[0].owner)].name, "function") << text;

    EXPECT_EQ(DiskpartRuns(script), c.runs) << text;
    EXPECT_EQ(script.Named("Get-Disk").size(), c.cmdlets ? 1u : 0u) << text;
    std::vector<Strings> queries;
    for (const auto& q : script.Named("Get-WmiObject")) queries.push_back(q.ArgTexts());
    EXPECT_EQ(queries, c.wmi) << text;
    if (c.cmdlets) {
      // the dynamic partitions are those of the Logical Disk Manager
      const Strings filter{"$_.Type", "-like", "*Logical Disk Manager*"};
      EXPECT_NE(std::find(script.expressions.begin(), script.expressions.end(), filter), script.expressions.end())
          << text;
    }
  }
}

TEST_F(MainGuestTest, StartDependSetsThreeServicesAutomaticAndStartsThemInOrder) {
  EXPECT_FALSE(Run("Plugin_Main_StartDepend"));
  const Strings scripts = Scripts();
  ASSERT_EQ(scripts.size(), 1u);
  const testing::PsScript script = Parsed(scripts[0]);
  // Each command is written once; the three services come from the loop around them.
  EXPECT_EQ(script.CommandNames(), (Strings{"foreach", "Set-Service", "if", "Get-Service", "Start-Service"}))
      << scripts[0];
  const auto loop = script.Named("foreach");
  ASSERT_EQ(loop.size(), 1u);
  // The order of this list is the order in which the services are handled.
  EXPECT_EQ(loop[0].ArgTexts(), (Strings{"$item", "in", "iphlpsvc", "dhcp", "W32Time"}));
  for (const char* name : {"Set-Service", "Get-Service", "Start-Service"}) {
    const auto calls = script.Named(name);
    ASSERT_EQ(calls.size(), 1u) << name;
    const Strings args = calls[0].ArgTexts();
    // The min keeps the range inside args. A call with one argument then compares as a shorter
    // list and fails, instead of reading past the end.
    EXPECT_EQ(Strings(args.begin(), args.begin() + std::min<size_t>(2, args.size())), (Strings{"-Name", "$item"}))
        << name;
  }
  EXPECT_EQ(script.Named("Set-Service")[0].ArgTexts(), (Strings{"-Name", "$item", "-StartupType", "Automatic"}));
  // a service is started only when it is not running already
  const auto start = script.Named("Start-Service")[0];
  ASSERT_GE(start.owner, 0);
  const Strings guard = script.commands[static_cast<size_t>(start.owner)].ArgTexts();
  EXPECT_EQ(script.commands[static_cast<size_t>(start.owner)].name, "if");
  // The words of the Get-Service call appear in the condition of the `if`, although the parser
  // also lists it as a command.
  EXPECT_EQ(guard, (Strings{"Get-Service", "-Name", "$item", ".Status", "-ne", "Running"}));
  // Set-Service belongs to the loop and not to the `if`, so the startup type is set for running
  // services too.
  EXPECT_EQ(script.commands[static_cast<size_t>(script.Named("Set-Service")[0].owner)].name, "foreach");
}

TEST_F(MainGuestTest, ScriptPluginsFailWithTheInterpreter) {
  // The single reply has no "times" and answers both plugins.
  testing::ScriptStandin(m_, "powershell", json::array({{{"exitCode", 3}, {"stderr", "failed"}}}));
  for (const char* name : {"Plugin_Main_ConfigDisk", "Plugin_Main_StartDepend"}) {
    Error err = Run(name);
    EXPECT_EQ(err.exit_status(), 3) << name << ": " << err.message();
  }
  // Without the executable there is no exit status to report, so the failure becomes a Windows
  // error code.
  std::filesystem::remove(m_.Host("C:\\Windows\\System32\\powershell.exe"));
  for (const char* name : {"Plugin_Main_ConfigDisk", "Plugin_Main_StartDepend"}) {
    Error err = Run(name);
    EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << name << ": " << err.message();
  }
}

// ---- cmd tools ----

TEST_F(MainGuestTest, FixSecurityAndInstallCertRunTheirCommandsAndLog) {
  const std::string listing = "processed dir: c:\\ProgramData\\zorvik\\brivel\r\n";
  // The first reply serves one call and the second the next, so the same plugin fails with 5 and
  // then succeeds. Both replies print the listing, so a leak into the log would show in either
  // outcome.
  testing::ScriptStandin(m_, "cacls",
                         json::array({{{"times", 1}, {"exitCode", 5}, {"stdout", listing}, {"stderr", "denied"}},
                                      {{"stdout", listing}, {"stderr", "note"}}}));
  testing::ScriptStandin(m_, "certutil",
                         json::array({{{"stdout", "CertUtil: -addstore command completed successfully."}}}));
  EXPECT_EQ(Run("Plugin_Main_FixSecurity").exit_status(), 5);
  EXPECT_FALSE(Run("Plugin_Main_FixSecurity"));
  EXPECT_FALSE(Run("Plugin_Main_InstallCert"));

  const std::string cacls = "cacls c:\\ProgramData\\zorvik /T /E /R Users";
  const std::string certutil = "certutil -addstore -f TrustedPublisher " + kProg + "\\zorvik.cer";
  auto cmd = JournalOf(m_, "cmd");
  // One cmd per plugin run, in the order of the three calls above.
  ASSERT_EQ(cmd.size(), 3u);
  EXPECT_EQ(cmd[0].commands, (Strings{cacls, "exit"}));
  EXPECT_EQ(cmd[1].commands, (Strings{cacls, "exit"}));
  EXPECT_EQ(cmd[2].commands, (Strings{certutil, "exit"}));
  // Shows that the command line reached cacls split into the intended arguments.
  for (const auto& call : JournalOf(m_, "cacls"))
    EXPECT_EQ(call.args, (Strings{"c:\\ProgramData\\zorvik", "/T", "/E", "/R", "Users"}));
  auto cert = JournalOf(m_, "certutil");
  ASSERT_EQ(cert.size(), 1u);
  EXPECT_EQ(cert[0].args, (Strings{"-addstore", "-f", "TrustedPublisher", kProg + "\\zorvik.cer"}));

  // The listing of cacls stays out of the log; certutil's output is logged.
  auto info = testing::LogMessages(records_.Text(), "info");
  EXPECT_NE(std::find(info.begin(), info.end(), "stdout: stderr:denied err:exit status 5"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "stdout: stderr:note err:<nil>"), info.end());
  const std::string log = records_.Text();
  // Searches the records of all levels, not only the info messages checked above.
  EXPECT_EQ(log.find("processed dir"), std::string::npos) << log;
  EXPECT_NE(log.find("CertUtil: -addstore command completed successfully."), std::string::npos) << log;
}

// ---- the assistant installer ----

const std::string kAssist = kMakerDir + "\\assist";

// One row gives the contents of config.ini and the expected outcome. exit_status and system_code
// both left at 0 mean that the run must succeed.
struct AssistCase {
  const char* what;
  std::optional<std::string> ini;  // nullopt: no config.ini
  std::string installer;           // empty: nothing may run
  int exit_status = 0;
  uint32_t system_code = 0;
  // Compared only when it is not empty.
  std::string message = {};  // of a failure
};

// googletest finds this overload by argument lookup and prints the name of the case instead of its
// raw bytes.
void PrintTo(const AssistCase& c, std::ostream* os) { *os << c.what; }

class LaunchAssist : public MainGuestTest, public ::testing::WithParamInterface<AssistCase> {};

TEST_P(LaunchAssist, RunsTheInstallerOfTheConfiguredVersion) {
  const AssistCase& c = GetParam();
  // A missing file and a file without a version are different cases: the first is an error, the
  // second falls back to the unversioned installer.
  if (c.ini) m_.WriteFile(kAssist + "\\config.ini", *c.ini);
  // Three installers lie side by side, so a wrong choice of folder shows in the recorded command.
  // The one in 9.9 also exits with 3.
  m_.WriteFile(kAssist + "\\install.bat", "@echo unversioned\r\n");
  m_.WriteFile(kAssist + "\\2.1.0-rc_1\\install.bat", "@echo versioned\r\n");
  m_.WriteFile(kAssist + "\\9.9\\install.bat", "@echo failing\r\n@exit /b 3\r\n");
  Error err = Run("Plugin_Main_LaunchAssist");
  // exit_status is empty when no process reported one, and value_or turns that into the 0 of the
  // table.
  EXPECT_EQ(err.exit_status().value_or(0), c.exit_status) << err.message();
  EXPECT_EQ(err.system_code(), c.system_code) << err.message();
  if (!c.message.empty()) {
    EXPECT_EQ(err.message(), c.message);
  }
  if (c.system_code != 0) {
    // rfind with position 0 matches only at the start, so the message has to begin with the plugin
    // name.
    EXPECT_EQ(err.message().rfind("Plugin_Main_LaunchAssist", 0), 0u) << err.message();
  }
  // An error with neither an exit status nor a system code would pass both comparisons above, so
  // success is checked on its own.
  if (c.exit_status == 0 && c.system_code == 0) {
    EXPECT_FALSE(err) << err.message();
  }
  auto journal = testing::ReadJournal(m_);
  // A config.ini that cannot be used, or a refused version, has to stop the plugin before it
  // starts a tool.
  if (c.installer.empty()) {
    EXPECT_TRUE(journal.empty());
    return;
  }
  auto cmd = JournalOf(m_, "cmd");
  ASSERT_EQ(cmd.size(), 1u);
  ASSERT_FALSE(cmd[0].commands.empty());
  EXPECT_EQ(cmd[0].commands[0], c.installer);
  EXPECT_EQ(journal.size(), 1u) << "only cmd runs";
}

// In the quoted case the 9.9 under [other] is passed over, and the spaces and quotes are dropped
// to give 2.1.0-rc_1. A version must be a plain folder name: "2.1 & calc", ".." and a path are
// refused. The message writes a backslash as \x5C, so ..\..\x appears as ..\x5C..\x5Cx.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchAssist,
    ::testing::Values(
        AssistCase{"version", "[assist]\r\nversion=2.1.0-rc_1\r\n", kAssist + "\\2.1.0-rc_1\\install.bat"},
        AssistCase{"quoted version among other keys", "[other]\nversion=9.9\n[assist]\nname=x\nversion = \"2.1.0-rc_1\"\n",
                   kAssist + "\\2.1.0-rc_1\\install.bat"},
        AssistCase{"no version key", "[assist]\r\nname=assistant\r\n", kAssist + "\\install.bat"},
        AssistCase{"no assist section", "[other]\r\nversion=2.1.0-rc_1\r\n", kAssist + "\\install.bat"},
        AssistCase{"installer fails", "[assist]\r\nversion=9.9\r\n", kAssist + "\\9.9\\install.bat", 3},
        AssistCase{"missing config.ini", std::nullopt, "", 0, win_error::kFileNotFound},
        AssistCase{"unreadable config.ini", "[assist\r\n", "", 0, win_error::kInvalidData},
        AssistCase{"version with a command", "[assist]\r\nversion=2.1 & calc\r\n", "", 0, win_error::kInvalidParameter,
                   "Plugin_Main_LaunchAssist invalid folder name: 2.1 & calc"},
        AssistCase{"version that climbs", "[assist]\r\nversion=..\r\n", "", 0, win_error::kInvalidParameter,
                   "Plugin_Main_LaunchAssist invalid folder name: .."},
        AssistCase{"version with a path", "[assist]\r\nversion=..\\..\\x\r\n", "", 0, win_error::kInvalidParameter,
                   "Plugin_Main_LaunchAssist invalid folder name: ..\\x5C..\\x5Cx"}));

// ---- driver report and volume extension ----

TEST_F(MainGuestTest, PrintDriverVersionLogsWhatItCanReadAndSucceeds) {
  // Only viostor.sys is written, so netkvm.sys has no version to read and gives the failure
  // expected below.
  testing::WriteDriverFile(m_, "C:\\Windows\\System32\\drivers\\viostor.sys", "100.85.104.22000");
  EXPECT_FALSE(Run("Plugin_Main_PrintDriverVersion"));
  auto info = testing::LogMessages(records_.Text(), "info");
  EXPECT_NE(std::find(info.begin(), info.end(), "version of viostor.sys is 100.85.104.22000"), info.end());
  Strings unreadable;
  // Each message is cut at its first colon, so the test does not depend on the error text that
  // follows.
  for (const auto& e : testing::LogMessages(records_.Text(), "error"))
    if (e.rfind("GetFileVersion ", 0) == 0) unreadable.push_back(e.substr(0, e.find(':')));
  // The exact list shows that netkvm.sys was reported once and viostor.sys not at all, while the
  // plugin still succeeded.
  EXPECT_EQ(unreadable, Strings{"GetFileVersion (netkvm.sys) failed"});
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
}

TEST_F(MainGuestTest, ExtendVolumeExtendsTheSystemDiskWhateverItsFreeSpace) {
  // Plenty of free space must not make the plugin skip the extension.
  m_.settings()["freeMiB"]["c"] = 1000000;
  Activate();
  EXPECT_FALSE(Run("Plugin_Main_ExtendVolume"));
  config::globalCfg.GuestSystemDisk = 'd';  // no such drive: its free space cannot even be asked
  EXPECT_FALSE(Run("Plugin_Main_ExtendVolume"));
  // From here diskpart exits with 4, and the plugin has to hand that status on.
  testing::ScriptStandin(m_, "diskpart", json::array({{{"exitCode", 4}}}));
  EXPECT_EQ(Run("Plugin_Main_ExtendVolume").exit_status(), 4);
  // A digit is refused before diskpart starts, so the four runs leave three calls.
  config::globalCfg.GuestSystemDisk = '1';
  EXPECT_EQ(Run("Plugin_Main_ExtendVolume").message(), "Plugin_Main_ExtendVolume invalid drive letter: 1");

  auto calls = JournalOf(m_, "diskpart");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].std_in, "\nselect volume c\nextend\nexit\n\n");
  EXPECT_EQ(calls[1].std_in, "\nselect volume d\nextend\nexit\n\n");
  // The drive was still d when the failing run was made, so it selects the same volume as the call
  // before.
  EXPECT_EQ(calls[2].std_in, "\nselect volume d\nextend\nexit\n\n");
}

}  // namespace
}  // namespace brivel::plugin
