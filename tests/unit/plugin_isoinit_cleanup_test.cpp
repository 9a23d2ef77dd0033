// The IsoInit clean-up plugins and the volume extension, run by name in an
// ISO environment (running system on X:, guest on C:), their log records
// captured (tests/support/log_capture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/common/regf_values.h"
#include "platform/files.h"
#include "platform/win_errors.h"
#include "plugin/framework/plugin.h"
#include "plugin/isoinit/plugin_isoinit_extend_system_volume.h"
#include "plugin/isoinit/volume.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "utils/reg.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

using testing::JournalOf;
using Strings = std::vector<std::string>;

// The guest's own SYSTEM hive file on drive c. Tests rewrite it, delete it or read it back through
// this path, and a plugin that mounts the hive must have released it before they do.
const std::string kGuestHive = testing::HivePath('c', "SYSTEM");

// Going through ExecutePlugin rather than the plugin's function also covers the lookup by name and
// the error record that the list code logs. The two zeros ask for no restart and do not mark the
// plugin as one that must succeed; its error still comes back to the test.
Error RunPlugin(std::string_view name) { return ExecutePlugin(name, kFrequencyFirstStart, 0, 0, std::nullopt); }

// Whether "_SYSTEM" is free again: a plugin left nothing mounted.
void ExpectNothingMounted() {
  // An Error tests true when it holds a failure, so EXPECT_FALSE means success here. The load can
  // only succeed if the mount name is free, and the unload after it keeps this check from leaving
  // a mount of its own.
  EXPECT_FALSE(utils::RegLoadSystem('c')) << "the guest hive is still mounted";
  EXPECT_FALSE(utils::RegUnloadSystem());
}

// config::globalCfg outlives a single test, so Build sets the ISO flag, the guest drive and the
// architecture again each time. A test may therefore change the drive or the architecture without
// putting it back.
class IsoInitTest : public ::testing::Test {
 protected:
  // SetUp has already built a machine with the basic hive when a test body starts. Tests that need
  // other registry content call this again, which sets up the same m_ anew with their hive text.
  void Build(const std::string& guest_system = testing::kBasicSystemHive) {
    testing::MakeIsoMachine(m_, {"cmd.exe", "diskpart.exe"}, guest_system);
    m_.Activate();
    config::globalCfg.IsIsoMode = true;
    config::globalCfg.GuestSystemDisk = 'c';
    config::globalCfg.Arch = "amd64";
  }
  void SetUp() override { Build(); }
  // Changes the figure for drive c alone and then activates the machine again, so it has to come
  // before the plugin runs.
  void SetFreeMiB(uint64_t mib) {
    m_.settings()["freeMiB"]["c"] = mib;
    m_.Activate();
  }

  // Members are destroyed in reverse order, so the log capture below ends before the machine goes
  // away.
  testing::TestMachine m_;
  testing::LogCapture records_;
};

// ---- extendSysvolume ----

struct VolumeCase {
  const char* plugin;
  uint64_t free_mib;
  // True when diskpart must be run, false when the plugin must succeed without calling it.
  bool extended;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter; without it a failing
// case would be printed as raw bytes.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.plugin << " " << c.free_mib << " MiB"; }

class ExtendVolume : public IsoInitTest, public ::testing::WithParamInterface<VolumeCase> {};

// Either way the plugin reports success, so the diskpart journal and the skip message are what
// tell the two outcomes apart.
TEST_P(ExtendVolume, ExtendsBelowTheThresholdOrWhenForced) {
  const VolumeCase& c = GetParam();
  SetFreeMiB(c.free_mib);
  EXPECT_FALSE(RunPlugin(c.plugin));
  auto calls = JournalOf(m_, "diskpart");
  auto info = testing::LogMessages(records_.Text(), "info");
  const std::string skip = "system disk has free space to boot,just skip";
  // Exactly one skip record and no diskpart call: enough free space ends the work early and is not
  // an error.
  if (!c.extended) {
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(std::count(info.begin(), info.end(), skip), 1);
    return;
  }
  ASSERT_EQ(calls.size(), 1u);
  // diskpart gets its commands on standard input and none as arguments. The drive letter is the
  // only variable part, and the journal shows one more line end after exit than the log record
  // checked below.
  EXPECT_EQ(calls[0].std_in, "\nselect volume c\nextend\nexit\n\n");
  EXPECT_TRUE(calls[0].args.empty());
  EXPECT_EQ(std::count(info.begin(), info.end(), skip), 0);
  // The script is logged as it was fed, its line ends made printable.
  EXPECT_NE(records_.Text().find("[info] cmd:\\x0Aselect volume c\\x0Aextend\\x0Aexit\\x0A stdout: stderr:\r\n"),
            std::string::npos)
      << records_.Text();
}

// 5120 MiB is the first value that counts as enough, so 5119 sits just below the limit and must
// extend. Plugin_IsoConfig_ExtendSysvol is the forced variant: it extends even with 1000000 MiB
// free.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtendVolume,
    ::testing::Values(VolumeCase{"Plugin_IsoInit_ExtendSystemVolume", 5120, false},
                      VolumeCase{"Plugin_IsoInit_ExtendSystemVolume", 5119, true},
                      VolumeCase{"Plugin_IsoInit_ExtendSystemVolume", 0, true},
                      VolumeCase{"Plugin_IsoConfig_ExtendSysvol", 5119, true},
                      VolumeCase{"Plugin_IsoConfig_ExtendSysvol", 1000000, true}));

// Calls extendSysvolume directly, since the flag under test is its parameter and the plugin names
// fix it to one value each.
TEST_F(IsoInitTest, ForcedExtensionNeverAsksForFreeSpace) {
  // Drive d does not exist, so asking for its free space fails.
  config::globalCfg.GuestSystemDisk = 'd';
  // Without force the free space is read first, so the missing drive ends the call with "path not
  // found" before diskpart is started.
  Error unforced = extendSysvolume(false);
  ASSERT_TRUE(unforced);
  EXPECT_EQ(unforced.system_code(), win_error::kPathNotFound);
  EXPECT_TRUE(JournalOf(m_, "diskpart").empty());

  EXPECT_FALSE(extendSysvolume(true));
  auto calls = JournalOf(m_, "diskpart");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].std_in, "\nselect volume d\nextend\nexit\n\n");
}

// 100 MiB is below the limit, so diskpart is certain to run and its exit code decides the result.
TEST_F(IsoInitTest, FailingDiskpartFailsThePluginWithoutItsOutput) {
  SetFreeMiB(100);
  // Scripts a single reply: exit code 5 with a text on standard output that the test can search
  // the log for.
  testing::ScriptStandin(m_, "diskpart",
                         nlohmann::json::array({{{"exitCode", 5}, {"stdout", "There is not enough usable space."}}}));
  Error err = RunPlugin("Plugin_IsoInit_ExtendSystemVolume");
  // The error carries the exit code both as text and as a number, so callers need not parse the
  // message.
  EXPECT_EQ(err.message(), "exit status 5");
  EXPECT_EQ(err.exit_status(), 5);
  EXPECT_EQ(JournalOf(m_, "diskpart").size(), 1u);
  std::string log = records_.Text();
  // The "cmd:" record belongs to the successful path only. After a failure neither the script nor
  // diskpart's output may show up in the log, just the error record checked last.
  EXPECT_EQ(log.find("cmd:"), std::string::npos) << log;
  EXPECT_EQ(log.find("not enough usable space"), std::string::npos) << log;
  EXPECT_NE(log.find("[error] plugin Plugin_IsoInit_ExtendSystemVolume execute failed! exit status 5\r\n"),
            std::string::npos)
      << log;
}

// ---- Plugin_IsoInit_FixVexora ----

const std::string kVexoraSource = kProg + "\\vexorafix\\";
// Target for every tested architecture except "x86": a 32-bit program on 64-bit Windows is
// installed under "Program Files (x86)".
const std::string kFolder64 = "C:\\Program Files (x86)\\Oltenco\\Vexora\\vexora_update\\";
// Target for "x86" guests, where Windows has only the one "Program Files" folder.
const std::string kFolder32 = "C:\\Program Files\\Oltenco\\Vexora\\vexora_update\\";

// A file whose attributes cannot be read counts as not read-only. EXPECT_FALSE(ReadOnly(...))
// would therefore also pass for a missing file, so a test has to prove by other means that the
// file is there.
bool ReadOnly(const std::string& path) {
  auto attrs = platform::GetFileAttributes(path);
  return attrs.ok() && (attrs.value() & platform::kAttrReadOnly) != 0;
}

// The folders are held by pointer to the namespace-level strings above, which live as long as the
// test program, so the cases stay valid for the whole run.
struct ArchCase {
  const char* arch;
  const std::string* target;
  const std::string* other;
};

// Prints the architecture in quotes so that the empty one is still visible in the output.
void PrintTo(const ArchCase& c, std::ostream* os) { *os << '"' << c.arch << '"'; }

class FixVexoraArch : public IsoInitTest, public ::testing::WithParamInterface<ArchCase> {};

TEST_P(FixVexoraArch, CopiesBothFilesIntoTheAgentsFolderAndMakesThemWritable) {
  config::globalCfg.Arch = GetParam().arch;
  const std::string& target = *GetParam().target;
  m_.WriteFile(kVexoraSource + "up_cmd.txt", "update now");
  m_.WriteFile(kVexoraSource + "MarvoskUpdate.exe", "MZ new");
  // Puts an old version in place, which also creates the target folder; the plugin does not create
  // it itself.
  m_.WriteFile(target + "MarvoskUpdate.exe", "MZ old");
  // The folder of the other architecture exists too. A wrong choice would then copy without an
  // error and be caught by the Exists checks at the end, not hidden behind a missing path.
  m_.WriteFile(*GetParam().other + "keep.txt", "");
  // Both ends are made read-only for different reasons: a read-only target refuses to be
  // overwritten, and a copy on Windows takes over the attributes of its source. The plugin has to
  // deal with both for the new file to end up writable.
  ASSERT_FALSE(platform::SetFileAttributes(kVexoraSource + "MarvoskUpdate.exe", platform::kAttrReadOnly));
  ASSERT_FALSE(platform::SetFileAttributes(target + "MarvoskUpdate.exe", platform::kAttrReadOnly));

  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_FixVexora"));

  EXPECT_EQ(m_.ReadFile(target + "up_cmd.txt"), "update now");
  EXPECT_EQ(m_.ReadFile(target + "MarvoskUpdate.exe"), "MZ new");
  EXPECT_FALSE(ReadOnly(target + "MarvoskUpdate.exe"));
  EXPECT_FALSE(m_.Exists(*GetParam().other + "up_cmd.txt"));
  EXPECT_FALSE(m_.Exists(*GetParam().other + "MarvoskUpdate.exe"));
}

// The comparison is exact and case-sensitive: "x86" selects the plain folder, while "X86" and an
// empty architecture are handled like "amd64".
INSTANTIATE_TEST_SUITE_P(Arches, FixVexoraArch,
                         ::testing::Values(ArchCase{"amd64", &kFolder64, &kFolder32},
                                           ArchCase{"x86", &kFolder32, &kFolder64},
                                           ArchCase{"X86", &kFolder64, &kFolder32},
                                           ArchCase{"", &kFolder64, &kFolder32}));

// A missing source is skipped without an error, and the target file of the same name keeps its
// content.
TEST_F(IsoInitTest, FixVexoraCopiesOnlyTheSourcesPresent) {
  m_.WriteFile(kVexoraSource + "MarvoskUpdate.exe", "MZ new");
  m_.WriteFile(kFolder64 + "up_cmd.txt", "the agent's own");
  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_FixVexora"));
  EXPECT_EQ(m_.ReadFile(kFolder64 + "MarvoskUpdate.exe"), "MZ new");
  EXPECT_EQ(m_.ReadFile(kFolder64 + "up_cmd.txt"), "the agent's own");
}

// With nothing to copy the plugin succeeds even though the target folder does not exist either.
TEST_F(IsoInitTest, FixVexoraWithoutSourcesChangesNothing) {
  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_FixVexora"));
  EXPECT_FALSE(m_.Exists("C:\\Program Files (x86)\\Oltenco"));
}

// A source is present but the target folder is not. The copy must fail with "path not found" and
// not install files for an agent that was never there.
TEST_F(IsoInitTest, FixVexoraNeverCreatesTheAgentsFolder) {
  m_.WriteFile(kVexoraSource + "up_cmd.txt", "update now");
  Error err = RunPlugin("Plugin_IsoInit_FixVexora");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.system_code(), win_error::kPathNotFound) << err.message();
  EXPECT_FALSE(m_.Exists("C:\\Program Files (x86)\\Oltenco"));
}

// Shows the order of the copies: up_cmd.txt goes first, so when it fails MarvoskUpdate.exe must
// not have been copied.
TEST_F(IsoInitTest, FixVexoraStopsAtTheFirstFailedCopy) {
  m_.WriteFile(kVexoraSource + "up_cmd.txt", "update now");
  m_.WriteFile(kVexoraSource + "MarvoskUpdate.exe", "MZ new");
  // A directory where the first file should go makes its copy fail.
  ASSERT_FALSE(platform::CreateDirectories(kFolder64 + "up_cmd.txt"));
  Error err = RunPlugin("Plugin_IsoInit_FixVexora");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.system_code(), win_error::kAccessDenied) << err.message();
  EXPECT_FALSE(m_.Exists(kFolder64 + "MarvoskUpdate.exe"));
}

// ---- Plugin_IsoInit_RemoveOldApp ----

const std::string kServices = "ControlSet002\\Services";

// Current is 2, so ControlSet002 is the set to be cleaned, and the ZorvikService in ControlSet001
// is there to show that the other set is left alone. The remaining services cover a longer name,
// an unrelated one and a lower-case spelling.
std::string OldAppHive(const std::string& extra = "") {
  return "[Select]\n\"Current\"=dword:2\n"
         "[ControlSet001\\Services\\ZorvikService]\n"
         "[ControlSet002\\Services\\xenpci\\Parameters]\n\"hide_devices\"=multi:\"ide\",\"nic\"\n"
         "[ControlSet002\\Services\\Tcpip]\n"
         "[ControlSet002\\Services\\ZorvikService]\n\"ImagePath\"=\"c:\\\\old\\\\agent.exe\"\n"
         "[ControlSet002\\Services\\ZorvikServiceUpdater]\n"
         "[ControlSet002\\Services\\ShutdownMon]\n"
         "[ControlSet002\\Services\\zorvikservice_lower]\n" +
         extra;
}

TEST_F(IsoInitTest, RemoveOldAppDeletesOldAgentServicesAndClearsHiddenDevices) {
  Build(OldAppHive());
  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_RemoveOldApp"));
  ExpectNothingMounted();
  // ZorvikServiceUpdater goes together with ZorvikService, but zorvikservice_lower stays: the
  // match covers longer names and is case-sensitive.
  EXPECT_EQ(testing::ReadHiveSubKeys(m_, kGuestHive, kServices), (Strings{"Tcpip", "xenpci", "zorvikservice_lower"}));
  EXPECT_EQ(testing::ReadHiveSubKeys(m_, kGuestHive, "ControlSet001\\Services"), (Strings{"ZorvikService"}));
  auto hidden = testing::ReadHiveValue(m_, kGuestHive, kServices + "\\xenpci\\Parameters", "hide_devices");
  ASSERT_TRUE(hidden);
  // Type 7 is REG_MULTI_SZ. The value is kept with its type and an empty list; it is not deleted.
  EXPECT_EQ(hidden->type, 7u);
  EXPECT_TRUE(platform::DecodeMultiSz(hidden->data).empty());
  auto info = testing::LogMessages(records_.Text(), "info");
  Strings deletions;
  for (const auto& r : info)
    if (r.rfind("delete service ", 0) == 0) deletions.push_back(r);
  // The deletions come in key order, not in the order of the hive text, where ZorvikService stands
  // before ShutdownMon.
  EXPECT_EQ(deletions, (Strings{"delete service ShutdownMon ok", "delete service ZorvikService ok",
                                "delete service ZorvikServiceUpdater ok"}));
  EXPECT_TRUE(testing::LogMessages(records_.Text(), "error").empty()) << records_.Text();
}

// A registry key that still has subkeys cannot be deleted in one step. The refusal is logged, the
// remaining services are still handled and the plugin reports success. This hive has no xenpci
// key, and the single error record shows that its absence is not logged as an error.
TEST_F(IsoInitTest, RemoveOldAppLogsAServiceKeyWithSubkeysAndGoesOn) {
  Build("[Select]\n\"Current\"=dword:1\n"
        "[ControlSet001\\Services\\ZorvikService\\Enum]\n\"0\"=\"root\"\n"
        "[ControlSet001\\Services\\ShutdownMon]\n");
  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_RemoveOldApp"));
  ExpectNothingMounted();
  EXPECT_EQ(testing::ReadHiveSubKeys(m_, kGuestHive, "ControlSet001\\Services"), (Strings{"ZorvikService"}));
  EXPECT_EQ(testing::LogMessages(records_.Text(), "error"),
            (Strings{std::string("delete service ZorvikService failed:") +
                     win_error::SystemMessage(win_error::kAccessDenied)}));
  auto info = testing::LogMessages(records_.Text(), "info");
  EXPECT_NE(std::find(info.begin(), info.end(), "delete service ShutdownMon ok"), info.end());
}

// ShutdownMon sorts before the 300 filler names and ZorvikService after them. Finding both gone
// shows that the walk neither stops early nor loses its place when a key is deleted on the way.
TEST_F(IsoInitTest, RemoveOldAppExaminesEveryServiceOfALargeGuest) {
  std::string text = "[Select]\n\"Current\"=dword:1\n[ControlSet001\\Services\\ShutdownMon]\n";
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // Gives Svc000 to Svc299, six characters and the terminator, well within the 16 bytes.
    std::snprintf(name, sizeof(name), "Svc%03d", i);
    text += "[ControlSet001\\Services\\" + std::string(name) + "]\n";
  }
  text += "[ControlSet001\\Services\\ZorvikService]\n";
  Build(text);
  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_RemoveOldApp"));
  auto left = testing::ReadHiveSubKeys(m_, kGuestHive, "ControlSet001\\Services");
  ASSERT_TRUE(left);
  // 302 services went in and two match, so exactly the 300 fillers must remain.
  EXPECT_EQ(left->size(), 300u);
  EXPECT_EQ(std::find(left->begin(), left->end(), "ZorvikService"), left->end());
  EXPECT_EQ(std::find(left->begin(), left->end(), "ShutdownMon"), left->end());
}

// Each case breaks off at a later point: no hive file to load, no Select key, and no services key
// below the control set. The last two fail with the hive already mounted, so the plugin has to
// unmount it on its error paths as well.
TEST_F(IsoInitTest, RemoveOldAppFailuresLeaveTheHiveUnmounted) {
  struct Case {
    std::string hive;  // empty: no hive file
    uint32_t code;
  } cases[] = {
      {"", win_error::kFileNotFound},
      {"[ControlSet001\\Services\\ZorvikService]\n", win_error::kFileNotFound},  // no Select
      // The control set is open when "services" turns out to be missing.
      {"[Select]\n\"Current\"=dword:1\n[ControlSet001\\Control]\n", win_error::kFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hive);
    // SetUp has written the basic hive, so the first case must delete the file. The later cases
    // write it again with their own content.
    if (c.hive.empty())
      std::filesystem::remove(m_.Host(kGuestHive));
    else
      testing::WriteHive(m_, kGuestHive, c.hive);
    Error err = RunPlugin("Plugin_IsoInit_RemoveOldApp");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.system_code(), c.code) << err.message();
    // The mount check loads the hive file itself, so it can only be made where that file exists.
    if (!c.hive.empty()) {
      ExpectNothingMounted();
    }
  }
}

// ---- Plugin_IsoInit_RemoveReadOnly ----

TEST_F(IsoInitTest, RemoveReadOnlyClearsTheBitAndLogsMissingFilesOneByOne) {
  const std::string drivers = "c:\\Windows\\System32\\drivers\\";
  // Creates three of the five drivers the plugin handles. vioser.sys and viostor.sys stay missing
  // and must each give a record without stopping the others.
  for (const char* name : {"balloon.sys", "netkvm.sys", "pvpanic.sys"}) m_.WriteFile(drivers + name, "driver");
  ASSERT_FALSE(platform::SetFileAttributes(drivers + "balloon.sys", platform::kAttrReadOnly));
  // A second attribute beside read-only shows whether the plugin clears one bit or overwrites the
  // whole set.
  ASSERT_FALSE(platform::SetFileAttributes(drivers + "netkvm.sys", platform::kAttrReadOnly | platform::kAttrHidden));
  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_RemoveReadOnly"));
  EXPECT_FALSE(ReadOnly(drivers + "balloon.sys"));
  // Only the hidden bit may be left among the low eight attribute bits.
  EXPECT_EQ(platform::GetFileAttributes(drivers + "netkvm.sys").value() & 0xFF, platform::kAttrHidden);
  EXPECT_FALSE(ReadOnly(drivers + "pvpanic.sys"));
  Strings expected;
  for (const char* name : {"vioser.sys", "viostor.sys"}) {
    // The expected text is built from the platform's own error, so the test does not repeat the
    // system message. The double spaces and the trailing space belong to the record.
    auto err = platform::GetFileAttributes(drivers + name).error();
    ASSERT_EQ(err.system_code(), win_error::kFileNotFound);
    expected.push_back("RemoveReadOnlyAttr  " + drivers + name + "  Failed,err:" + err.message() + " ");
  }
  Strings logged;
  for (const auto& r : testing::LogMessages(records_.Text(), "info"))
    if (r.rfind("RemoveReadOnlyAttr", 0) == 0) logged.push_back(r);
  EXPECT_EQ(logged, expected);
  // Missing drivers are reported at info level and must not appear as errors.
  EXPECT_TRUE(testing::LogMessages(records_.Text(), "error").empty()) << records_.Text();
}

// ---- Plugin_IsoInit_RenameOldFile ----

TEST_F(IsoInitTest, RenameOldFileMovesActivationScriptsOfTheRoot) {
  m_.WriteFile("C:\\activation.bat", "slmgr /ato");
  m_.WriteFile("C:\\myactivation.bat.txt", "notes");
  m_.WriteFile("C:\\x_activation.bat", "cannot move");
  m_.WriteFile("C:\\readme.txt", "");
  m_.WriteFile("C:\\Windows\\activation.bat", "not in the root");
  // A directory with a matching name, which must stay as it is because only files are moved.
  std::filesystem::create_directories(m_.Host("C:\\old activation.bat"));
  // A directory in the way of x_activation.bat.old makes that move fail.
  std::filesystem::create_directories(m_.Host("C:\\x_activation.bat.old"));
  // Success is expected although one move fails; that failure shows up only in the log.
  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_RenameOldFile"));

  EXPECT_EQ(m_.ReadFile("C:\\activation.bat.old"), "slmgr /ato");
  EXPECT_EQ(m_.ReadFile("C:\\myactivation.bat.txt.old"), "notes");
  EXPECT_FALSE(m_.Exists("C:\\activation.bat"));
  EXPECT_FALSE(m_.Exists("C:\\myactivation.bat.txt"));
  EXPECT_TRUE(m_.Exists("C:\\x_activation.bat"));
  EXPECT_TRUE(m_.Exists("C:\\readme.txt"));
  EXPECT_TRUE(m_.Exists("C:\\Windows\\activation.bat"));
  EXPECT_TRUE(std::filesystem::is_directory(m_.Host("C:\\old activation.bat")));
  Strings moves;
  for (const auto& r : testing::LogMessages(records_.Text(), "info"))
    if (r.rfind("MoveFileEx", 0) == 0) moves.push_back(r);
  // Two records for three matching files: the third one, x_activation.bat, is reported as an error
  // instead.
  EXPECT_EQ(moves, (Strings{"MoveFileEx(activation.bat) ok!", "MoveFileEx(myactivation.bat.txt) ok!"}));
  // The directory in the way refuses the replacement: access denied.
  const Strings errors = testing::LogMessages(records_.Text(), "error");
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests for a prefix. The system's own wording follows it and is checked
  // separately.
  EXPECT_EQ(errors[0].rfind("MoveFileEx failed!x_activation.bat: MoveFileEx ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("Access is denied"), std::string::npos) << errors[0];
}

// "activation.bat.old" still contains the searched name, so another run appends the suffix once
// more and gives "activation.bat.old.old".
TEST_F(IsoInitTest, RenameOldFileMovesAnEarlierCopyAgainOnTheNextRun) {
  m_.WriteFile("C:\\activation.bat.old", "from the last run");
  EXPECT_FALSE(RunPlugin("Plugin_IsoInit_RenameOldFile"));
  EXPECT_EQ(m_.ReadFile("C:\\activation.bat.old.old"), "from the last run");
  EXPECT_FALSE(m_.Exists("C:\\activation.bat.old"));
}

// ---- values that must not reach a command or path ----

TEST_F(IsoInitTest, HostileDriveLetterIsRefusedBeforeAnyToolOrFile) {
  const char* plugins[] = {"Plugin_IsoInit_ExtendSystemVolume", "Plugin_IsoConfig_ExtendSysvol",
                           "Plugin_IsoInit_FixVexora",          "Plugin_IsoInit_RemoveOldApp",
                           "Plugin_IsoInit_RemoveReadOnly",     "Plugin_IsoInit_RenameOldFile"};
  // Each letter is paired with the form it takes in the error message. Control characters and the
  // backslash appear as \x escapes (a carriage return as \x0D), while the byte 0xC3 comes through
  // unchanged.
  const std::pair<char, const char*> letters[] = {
      {'"', "\""},   {'\'', "'"},  {';', ";"},  {'&', "&"},      {'|', "|"},      {'$', "$"},     {'`', "`"},
      {'%', "%"},    {'\r', "\\x0D"}, {'\n', "\\x0A"}, {'\0', "\\x00"}, {'1', "1"}, {'\\', "\\x5C"},
      {'\xC3', "\xC3"},
  };
  // Little free space, an activation script and an update file give the plugins something to do,
  // so an untouched machine is not merely the result of an empty one.
  SetFreeMiB(1);
  m_.WriteFile("C:\\activation.bat", "");
  m_.WriteFile(kVexoraSource + "up_cmd.txt", "");
  for (const char* plugin : plugins) {
    for (const auto& [letter, shown] : letters) {
      // The cast matters for 0xC3, which is negative where char is signed and must arrive as 195.
      config::globalCfg.GuestSystemDisk = static_cast<uint8_t>(letter);
      Error err = RunPlugin(plugin);
      EXPECT_EQ(err.message(), std::string(plugin) + " invalid drive letter: " + shown);
    }
  }
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
  EXPECT_TRUE(m_.Exists("C:\\activation.bat"));
  config::globalCfg.GuestSystemDisk = 'c';
  ExpectNothingMounted();
}

}  // namespace
}  // namespace brivel::plugin
