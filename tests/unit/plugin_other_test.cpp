// The remaining boot-time plugins in a running guest on c: the registry
// switch for remote desktop, the disk and service scripts (asserted on the
// text the stand-in powershell.exe received, since it cannot run them), the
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
#include "tests/support/pe_files.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

namespace brivel::plugin {
namespace {

using nlohmann::json;
using testing::JournalOf;
using Strings = std::vector<std::string>;

const std::string kProg = "C:\\ProgramData\\zorvik\\brivel";
const std::string kSystemHive = testing::HivePath('c', "SYSTEM");

const std::string kHiveWithTerminalServer =
    "[Select]\n\"Current\"=dword:1\n"
    "[ControlSet001\\Control\\Terminal Server]\n\"fDenyTSConnections\"=dword:1\n\"TSUserEnabled\"=dword:0\n";
const std::string kHiveWithoutTerminalServer = "[Select]\n\"Current\"=dword:1\n[ControlSet001\\Control]\n";

// A running guest on c with stand-ins for every tool these plugins start or
// could start by mistake.
class MainGuestTest : public ::testing::Test {
 protected:
  MainGuestTest() {
    m_.AddWindowsTree('c');
    m_.settings()["timeScale"] = 0;
    m_.settings()["agentPath"] = kProg + "\\brivel.exe";
    testing::InstallStandins(m_, {"cmd.exe", "powershell.exe", "diskpart.exe", "cacls.exe", "certutil.exe"});
    testing::WriteHive(m_, kSystemHive, kHiveWithTerminalServer);
    Activate();
    config::globalCfg = {};
    config::globalCfg.GuestSystemDisk = 'c';
    config::globalCfg.Version = "2019";
  }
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
    EXPECT_TRUE(made.ok()) << name;
    if (!made.ok()) return made.error();
    if (Error err = made.value()->CheckParams()) return err;
    return made.value()->Execute();
  }

  // The scripts powershell.exe was given, one argument each, in order.
  Strings Scripts() const {
    Strings scripts;
    for (const auto& call : JournalOf(m_, "powershell")) {
      EXPECT_EQ(call.args.size(), 1u);
      scripts.push_back(call.args.empty() ? "" : call.args[0]);
    }
    return scripts;
  }

  testing::TestMachine m_;
  testing::LogCapture records_;
};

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
  for (const char* name : {"Plugin_Main_ConfigHost", "Plugin_Main_InstallZorvikAssist"})
    for (const ParamList& params : {ParamList(), ParamList(Strings{}), ParamList(Strings{"host"}),
                                    ParamList(Strings{"installZorvikService", "$(calc)", "a\r\nb", "& calc"})})
      EXPECT_FALSE(Run(name, "Main", params)) << name;
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
}

TEST_F(MainGuestTest, OpenRdpAllowsConnectionsAndTouchesNothingElse) {
  const std::string key = "ControlSet001\\Control\\Terminal Server";
  EXPECT_FALSE(Run("Plugin_Main_OpenRDP"));
  auto value = testing::ReadHiveValue(m_, kSystemHive, key, "fDenyTSConnections");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, 4u);  // REG_DWORD
  EXPECT_EQ(value->data, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(testing::ReadHiveInteger(m_, kSystemHive, key, "TSUserEnabled"), 0u);
  EXPECT_EQ(testing::ReadHiveValueNames(m_, kSystemHive, key), (Strings{"fDenyTSConnections", "TSUserEnabled"}));
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
}

TEST_F(MainGuestTest, OpenRdpFailsWhenTheKeyIsMissingAndCreatesNothing) {
  testing::WriteHive(m_, kSystemHive, kHiveWithoutTerminalServer);
  Error err = Run("Plugin_Main_OpenRDP");
  EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << err.message();
  EXPECT_EQ(testing::ReadHiveSubKeys(m_, kSystemHive, "ControlSet001\\Control"), Strings{});
}

// ---- scripts ----

const std::string kDiskpartFunction =
    "function Invoke-Diskpart([string[]]$commands) { $input = $commands -join ' '; $commands | diskpart.exe; "
    "Write-Output \"cmd:$input result:$LASTEXITCODE\" }";
const std::string kOnline =
    "Invoke-Diskpart @(\"select disk $DiskNumber\", \"attribute disk clear readonly\", \"online disk\")";
const std::string kImport = "Invoke-Diskpart @(\"select disk $DiskNumber\", \"import\")";
std::string DynamicLoops(const std::string& partitions) {
  return "$dynamic = " + partitions + "; foreach ($part in $dynamic) { $DiskNumber = $part.DiskIndex; " + kOnline +
         " }; foreach ($part in $dynamic) { $DiskNumber = $part.DiskIndex; " + kImport + " }";
}

// The diskpart command lists of a script, in the order they appear.
std::vector<Strings> DiskpartRuns(const std::string& script) {
  std::vector<Strings> runs;
  const std::string call = "Invoke-Diskpart @(";
  for (size_t at = script.find(call); at != std::string::npos; at = script.find(call, at + 1)) {
    size_t end = script.find(')', at);
    std::string list = script.substr(at + call.size(), end - at - call.size());
    Strings commands;
    for (size_t q = list.find('"'); q != std::string::npos; q = list.find('"', list.find('"', q + 1) + 1))
      commands.push_back(list.substr(q + 1, list.find('"', q + 1) - q - 1));
    runs.push_back(commands);
  }
  return runs;
}

TEST_F(MainGuestTest, ConfigDiskRunsTheScriptOfTheGuestVariant) {
  const std::string cmdlets =
      kDiskpartFunction + "; foreach ($disk in @(Get-Disk)) { $DiskNumber = $disk.Number; " +
      "if ($disk.OperationalStatus -eq 'offline') { " + kOnline + " }; if ($disk.PartitionStyle -eq 'RAW') { " +
      "Invoke-Diskpart @(\"select disk $DiskNumber\", \"clean\", \"convert gpt\", \"create partition primary\", "
      "\"format quick\", \"assign\") } }; " +
      DynamicLoops(
          "@(Get-WmiObject -Class Win32_DiskPartition | Where-Object { $_.Type -like '*Logical Disk Manager*' })");
  const std::string wmi =
      kDiskpartFunction + "; foreach ($disk in @(Get-WmiObject -Class win32_diskdrive)) { $DiskNumber = $disk.Index; " +
      kOnline + "; if ($disk.Partitions -eq 0) { " +
      "Invoke-Diskpart @(\"select disk $DiskNumber\", \"create partition primary\", \"format quick\", \"assign\") } }; " +
      DynamicLoops("@(Get-WmiObject -Class Win32_DiskPartition -Filter \"Type='Logical Disk Manager'\")");

  for (const char* version : {"2019", "win7", "2008R2win7x64", ""}) {
    config::globalCfg.Version = version;
    EXPECT_FALSE(Run("Plugin_Main_ConfigDisk", "Main", Strings{"disk"})) << version;
  }
  Strings scripts = Scripts();
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0], cmdlets);
  EXPECT_EQ(scripts[1], wmi);
  EXPECT_EQ(scripts[2], wmi);
  EXPECT_EQ(scripts[3], cmdlets);

  const Strings online{"select disk $DiskNumber", "attribute disk clear readonly", "online disk"};
  const Strings import{"select disk $DiskNumber", "import"};
  EXPECT_EQ(DiskpartRuns(scripts[0]),
            (std::vector<Strings>{online,
                                  {"select disk $DiskNumber", "clean", "convert gpt", "create partition primary",
                                   "format quick", "assign"},
                                  online,
                                  import}));
  EXPECT_EQ(DiskpartRuns(scripts[1]),
            (std::vector<Strings>{
                online, {"select disk $DiskNumber", "create partition primary", "format quick", "assign"}, online,
                import}));
  EXPECT_EQ(scripts[1].find("clean"), std::string::npos);
  EXPECT_EQ(scripts[1].find("convert"), std::string::npos);
}

TEST_F(MainGuestTest, StartDependSetsThreeServicesAutomaticAndStartsThemInOrder) {
  EXPECT_FALSE(Run("Plugin_Main_StartDepend"));
  EXPECT_EQ(Scripts(), Strings{"foreach ($item in @('iphlpsvc', 'dhcp', 'W32Time')) { "
                               "Set-Service -Name $item -StartupType Automatic; "
                               "if ((Get-Service -Name $item).Status -ne 'Running') { Start-Service -Name $item } }"});
}

TEST_F(MainGuestTest, ScriptPluginsFailWithTheInterpreter) {
  testing::ScriptStandin(m_, "powershell", json::array({{{"exitCode", 3}, {"stderr", "failed"}}}));
  for (const char* name : {"Plugin_Main_ConfigDisk", "Plugin_Main_StartDepend"}) {
    Error err = Run(name);
    EXPECT_EQ(err.exit_status(), 3) << name << ": " << err.message();
  }
  std::filesystem::remove(m_.Host("C:\\Windows\\System32\\powershell.exe"));
  for (const char* name : {"Plugin_Main_ConfigDisk", "Plugin_Main_StartDepend"}) {
    Error err = Run(name);
    EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << name << ": " << err.message();
  }
}

// ---- cmd tools ----

TEST_F(MainGuestTest, FixSecurityAndInstallCertRunTheirCommandsAndLog) {
  const std::string listing = "processed dir: c:\\ProgramData\\zorvik\\brivel\r\n";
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
  ASSERT_EQ(cmd.size(), 3u);
  EXPECT_EQ(cmd[0].commands, (Strings{cacls, "exit"}));
  EXPECT_EQ(cmd[1].commands, (Strings{cacls, "exit"}));
  EXPECT_EQ(cmd[2].commands, (Strings{certutil, "exit"}));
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
  EXPECT_EQ(log.find("processed dir"), std::string::npos) << log;
  EXPECT_NE(log.find("CertUtil: -addstore command completed successfully."), std::string::npos) << log;
}

// ---- the assistant installer ----

const std::string kAssist = "C:\\ProgramData\\zorvik\\assist";

struct AssistCase {
  const char* what;
  std::optional<std::string> ini;  // nullopt: no config.ini
  std::string installer;           // empty: nothing may run
  int exit_status = 0;
  uint32_t system_code = 0;
  std::string message = {};  // of a failure
};

void PrintTo(const AssistCase& c, std::ostream* os) { *os << c.what; }

class LaunchAssist : public MainGuestTest, public ::testing::WithParamInterface<AssistCase> {};

TEST_P(LaunchAssist, RunsTheInstallerOfTheConfiguredVersion) {
  const AssistCase& c = GetParam();
  if (c.ini) m_.WriteFile(kAssist + "\\config.ini", *c.ini);
  m_.WriteFile(kAssist + "\\install.bat", "@echo unversioned\r\n");
  m_.WriteFile(kAssist + "\\2.1.0-rc_1\\install.bat", "@echo versioned\r\n");
  m_.WriteFile(kAssist + "\\9.9\\install.bat", "@echo failing\r\n@exit /b 3\r\n");
  Error err = Run("Plugin_Main_LaunchAssist");
  EXPECT_EQ(err.exit_status().value_or(0), c.exit_status) << err.message();
  EXPECT_EQ(err.system_code(), c.system_code) << err.message();
  if (!c.message.empty()) {
    EXPECT_EQ(err.message(), c.message);
  }
  if (c.system_code != 0) {
    EXPECT_EQ(err.message().rfind("Plugin_Main_LaunchAssist", 0), 0u) << err.message();
  }
  if (c.exit_status == 0 && c.system_code == 0) {
    EXPECT_FALSE(err) << err.message();
  }
  auto journal = testing::ReadJournal(m_);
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
  testing::WriteDriverFile(m_, "C:\\Windows\\System32\\drivers\\viostor.sys", "100.85.104.22000");
  EXPECT_FALSE(Run("Plugin_Main_PrintDriverVersion"));
  auto info = testing::LogMessages(records_.Text(), "info");
  EXPECT_NE(std::find(info.begin(), info.end(), "version of viostor.sys is 100.85.104.22000"), info.end());
  Strings unreadable;
  for (const auto& e : testing::LogMessages(records_.Text(), "error"))
    if (e.rfind("GetFileVersion ", 0) == 0) unreadable.push_back(e.substr(0, e.find(':')));
  EXPECT_EQ(unreadable, Strings{"GetFileVersion (netkvm.sys) failed"});
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
}

TEST_F(MainGuestTest, ExtendVolumeExtendsTheSystemDiskWhateverItsFreeSpace) {
  m_.settings()["freeMiB"]["c"] = 1000000;
  Activate();
  EXPECT_FALSE(Run("Plugin_Main_ExtendVolume"));
  config::globalCfg.GuestSystemDisk = 'd';  // no such drive: its free space cannot even be asked
  EXPECT_FALSE(Run("Plugin_Main_ExtendVolume"));
  testing::ScriptStandin(m_, "diskpart", json::array({{{"exitCode", 4}}}));
  EXPECT_EQ(Run("Plugin_Main_ExtendVolume").exit_status(), 4);
  config::globalCfg.GuestSystemDisk = '1';
  EXPECT_EQ(Run("Plugin_Main_ExtendVolume").message(), "Plugin_Main_ExtendVolume invalid drive letter: 1");

  auto calls = JournalOf(m_, "diskpart");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].std_in, "\nselect volume c\nextend\nexit\n\n");
  EXPECT_EQ(calls[1].std_in, "\nselect volume d\nextend\nexit\n\n");
  EXPECT_EQ(calls[2].std_in, "\nselect volume d\nextend\nexit\n\n");
}

}  // namespace
}  // namespace brivel::plugin
