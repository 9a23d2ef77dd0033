// Plugin list files and their execution, through real files of an emulated
// machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ostream>

#include "plugin/framework/plugin_clean.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/paths.h"
#include "tests/support/plugin_test_machine.h"

using brivel::testing::DataDirOn;

namespace brivel::plugin {
namespace {

using Strings = std::vector<std::string>;

// GoogleTest creates a new fixture object for each test, so every test starts with its own
// emulated machine and without the list files of an earlier one.
class PluginListTest : public ::testing::Test {
 protected:
  PluginMachine m;
};

TEST_F(PluginListTest, ReadingAMissingListFailsWithFileNotFound) {
  auto got = getPlgListFromFile(m.Prog("PRE_Main"));
  ASSERT_FALSE(got.ok());
  // 2 is ERROR_FILE_NOT_FOUND. Callers can tell a missing list from an empty one, which reads
  // without an error.
  EXPECT_EQ(got.error().system_code(), 2u);
}

// Adding a record does not look for an equal one: the same plugin queued twice stands in the list
// twice and would run twice.
TEST_F(PluginListTest, AddCreatesTheFileAndAppendsWithoutDuplicateTest) {
  const std::string path = m.Prog("GSHELL_Main");
  Plugin ntp = Record("Plugin_Main_ConfigNtp", "Main", Strings{"ntp", "10.0.0.1"});
  ASSERT_TRUE(addPlgToFile(path, ntp).ok());
  EXPECT_EQ(m.Read(path), EncodePluginList({ntp}));
  ASSERT_TRUE(addPlgToFile(path, ntp).ok());
  EXPECT_EQ(m.ReadList(path), (std::vector<Plugin>{ntp, ntp}));
}

TEST_F(PluginListTest, AddToAnUnreadableListLeavesItUnchanged) {
  const std::string path = m.Prog("GSHELL_Main");
  // The first text is broken JSON, the second is well-formed but has a number where the name
  // belongs. Adding has to read the old list first, so both fail before anything is written and
  // the bytes stay as they were.
  for (const char* bad : {"{\"plugins\":[", "{\"plugins\":[{\"name\":1}]}"}) {
    m.Write(path, bad);
    EXPECT_FALSE(addPlgToFile(path, Record("Plugin_Main_ConfigDisk", "Main")).ok()) << bad;
    EXPECT_EQ(m.Read(path), bad);
  }
}

TEST_F(PluginListTest, DeleteRemovesEveryRecordOfTheNameAndKeepsTheOrder) {
  const std::string path = m.Prog("POST_Main");
  Plugin a = Record("Plugin_Main_ConfigDisk", "Main");
  Plugin b = Record("Plugin_Main_OpenRDP", "Main");
  Plugin c = Record("Plugin_Main_FixSecurity", "Main");
  Plugin d = Record("Plugin_Main_StartDepend", "Main");
  // The record to delete stands at the second and fourth place, so a deletion that stops at the
  // first match would be noticed.
  m.WriteList(path, {a, b, c, b, d});
  ASSERT_TRUE(delPlgFromFile(path, "Plugin_Main_OpenRDP").ok());
  EXPECT_EQ(m.ReadList(path), (std::vector<Plugin>{a, c, d}));

  ASSERT_TRUE(delPlgFromFile(path, "Plugin_Main_NotThere").ok());
  EXPECT_EQ(m.ReadList(path), (std::vector<Plugin>{a, c, d}));

  m.WriteList(path, {a});
  ASSERT_TRUE(delPlgFromFile(path, a.Name).ok());
  // A list that loses its last record is written as null, not as an empty array, and the file
  // itself stays.
  EXPECT_EQ(m.Read(path), R"({"plugins":null})");
}

// Deleting from a missing file is a success, unlike reading one, because the record is already
// absent. A file that cannot be parsed is an error and keeps its content.
TEST_F(PluginListTest, DeleteFromAMissingFileSucceedsAndCreatesNothing) {
  EXPECT_TRUE(delPlgFromFile(m.Prog("POST_Main"), "Plugin_Main_OpenRDP").ok());
  EXPECT_FALSE(m.Exists(m.Prog("POST_Main")));
  m.Write(m.Prog("POST_Main"), "{oops");
  EXPECT_FALSE(delPlgFromFile(m.Prog("POST_Main"), "Plugin_Main_OpenRDP").ok());
  EXPECT_EQ(m.Read(m.Prog("POST_Main")), "{oops");
}

// The list belongs to the guest, so the path follows GuestSystemDisk. With 'd' it lands in the
// data folder on D, and the check on m.Prog shows that the running system's folder gets nothing.
TEST_F(PluginListTest, AddPluginToCfgQueuesIntoTheGuestDisk) {
  m.machine().AddDrive('d');
  m.machine().WriteFile(DataDirOn('D') + "\\brivel.exe", "");
  config::globalCfg.GuestSystemDisk = 'd';
  const std::string path = DataDirOn('D') + "\\GSHELL_Main";

  ASSERT_TRUE(AddPluginToCfg("GSHELL", "Plugin_Main_ConfigNtp", "Frequency_FirstStart", Strings{"ntp", "10.0.0.1"}).ok());
  // Compared byte for byte, which fixes the order of the fields as well. The stage "Main" is taken
  // from the middle part of the plugin name, and both flags are written as 0.
  EXPECT_EQ(m.Read(path),
            R"({"plugins":[{"mustSucceed":0,"needReboot":0,"name":"Plugin_Main_ConfigNtp","stage":"Main",)"
            R"("frequency":"Frequency_FirstStart","params":["ntp","10.0.0.1"]}]})");
  ASSERT_TRUE(AddPluginToCfg("GSHELL", "Plugin_Main_ConfigNtp", "Frequency_FirstStart", Strings{"ntp", "10.0.0.1"}).ok());
  EXPECT_EQ(m.ReadList(path).size(), 2u);
  EXPECT_FALSE(m.Exists(m.Prog("GSHELL_Main")));

  // without a namespace the stage alone names the file; nothing is validated
  ASSERT_TRUE(AddPluginToCfg("", "Plugin_IsoConfig_Whatever", "Sometimes", std::nullopt).ok());
  // With a namespace the file is called namespace_stage, as in GSHELL_Main; without one the
  // underscore goes too, leaving IsoConfig. The unknown frequency "Sometimes" is stored as given,
  // since the checks come when the list is loaded.
  auto queued = m.ReadList(DataDirOn('D') + "\\IsoConfig");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], Record("Plugin_IsoConfig_Whatever", "IsoConfig", std::nullopt, 0, 0, "Sometimes"));
}

TEST_F(PluginListTest, AddPluginToCfgRejectsNamesThatAreNotThreeParts) {
  m.machine().AddDrive('d');
  config::globalCfg.GuestSystemDisk = 'd';
  const std::string path = DataDirOn('D') + "\\GSHELL_Main";
  m.machine().WriteFile(path, "{}");
  // Splitting at the underscore must give exactly three parts. These names give two, four, one
  // empty and one, and none of them may touch the existing list.
  for (const char* name : {"Plugin_ConfigNtp", "Plugin_Main_Config_Ntp", "", "PluginMainConfigNtp"}) {
    Error err = AddPluginToCfg("GSHELL", name, "Frequency_FirstStart", Strings{"ntp"});
    EXPECT_EQ(err.message(), "invalid plugin name") << name;
  }
  EXPECT_EQ(m.Read(path), "{}");
}

TEST_F(PluginListTest, ListFilesAreReadableByTheOwnerOnly) {
  // a queued password record must not be readable by other accounts
  ASSERT_TRUE(AddPluginToCfg("GSHELL", "Plugin_Main_Chpwd", "Frequency_FirstStart",
                             Strings{"passwd", "admin", "c2VjcmV0"}).ok());
  // Asks the host file system for the mode of the file behind the emulated path. The mask keeps
  // only the permission bits, so 0600 means read and write for the owner and nothing for others.
  struct stat st {};
  ASSERT_EQ(stat(m.machine().Host(m.Prog("GSHELL_Main")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PluginListTest, CustomisedConfig) {
  const std::string path = m.Prog("customized_config");
  EXPECT_TRUE(LoadCustomisedConfig(path).ok());  // missing: silent
  EXPECT_TRUE(CustomizedConfigs.DisabledPlugins.empty());

  // A key the program does not know, here "x", is ignored.
  m.Write(path, R"({"DisabledPlugins":["Plugin_Main_ConfigDisk","Plugin_Main_OpenRDP"],"x":1})");
  ASSERT_TRUE(LoadCustomisedConfig(path).ok());
  EXPECT_TRUE(CustomizedConfigs.IsPlugDisabled("Plugin_Main_OpenRDP"));
  // Plugin names are compared with their case, so a differently spelled entry does not disable
  // anything.
  EXPECT_FALSE(CustomizedConfigs.IsPlugDisabled("plugin_main_openrdp"));
  EXPECT_FALSE(CustomizedConfigs.IsPlugDisabled("Plugin_Main_ConfigNtp"));

  // neither a document without the key nor a bad one changes the list
  const Strings before = CustomizedConfigs.DisabledPlugins;
  m.Write(path, R"({"other":[]})");
  EXPECT_TRUE(LoadCustomisedConfig(path).ok());
  EXPECT_EQ(CustomizedConfigs.DisabledPlugins, before);
  // The key is written with a small d here and is still recognised; otherwise these documents
  // would pass as ones without the key. The array with a number in it also shows that "a" is not
  // taken over before the error is found.
  for (const char* bad : {R"({"disabledPlugins":"Plugin_Main_OpenRDP"})", R"({"disabledPlugins":["a",1]})", "{"}) {
    m.Write(path, bad);
    EXPECT_FALSE(LoadCustomisedConfig(path).ok()) << bad;
    EXPECT_EQ(CustomizedConfigs.DisabledPlugins, before) << bad;
  }
}

// Plugin_Main_ConfigIP is not a known plugin. The whole list is checked before the first plugin
// starts, so the valid record ahead of it does not run either.
TEST_F(PluginListTest, OneUnknownRecordRejectsTheWholeList) {
  const std::string path = m.Prog("PRE_Main");
  m.WriteList(path, {Record("Plugin_Main_ConfigDisk", "Main"), Record("Plugin_Main_ConfigIP", "Main")});
  auto loaded = loadPluginsByPath(path);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), "invalid plugin name");

  EXPECT_EQ(ExecutePlugins("", "PRE", "Main").message(), "invalid plugin name");
  EXPECT_TRUE(m.executed().empty());
}

// An empty document counts as a list without records and succeeds, while a missing file gives
// error 2. Neither runs anything.
TEST_F(PluginListTest, EmptyAndMissingLists) {
  m.Write(m.Prog("PRE_Main"), "{}");
  EXPECT_TRUE(ExecutePlugins("", "PRE", "Main").ok());
  EXPECT_EQ(ExecutePlugins("", "POST", "Main").system_code(), 2u);
  EXPECT_TRUE(m.executed().empty());
}

// The stage field of the record decides, not the stage in its name: the password record is named
// Main but marked IsoConfig, and the first run passes over it.
TEST_F(PluginListTest, OnlyPluginsOfTheStageRunUnlessTheStageIsEmpty) {
  const std::string path = m.Prog("PRE_Main");
  m.WriteList(path, {Record("Plugin_IsoInit_CopyApps", "IsoInit"), Record("Plugin_Main_ConfigDisk", "Main"),
                     Record("Plugin_Main_Chpwd", "IsoConfig", Strings{"passwd", "u", "cA=="})});
  ASSERT_TRUE(ExecutePlugins("", "PRE", "Main").ok());
  EXPECT_EQ(m.executed(), Strings{"Plugin_Main_ConfigDisk"});

  // every stage runs; the password record then fails its own stage check
  ASSERT_TRUE(ExecutePlugins(path, "", "").ok());
  EXPECT_EQ(m.executed(), (Strings{"Plugin_Main_ConfigDisk", "Plugin_IsoInit_CopyApps", "Plugin_Main_ConfigDisk"}));
}

// What the subject record of a list does when the list runs.
enum class Outcome { kSucceeds, kFails, kRefusesValue, kBadParams, kDisabled, kDisabledBadParams };

// A list of two records, the subject with the flags of the case and an
// ordinary record after it: what the list returns, what ran, the restart
// flag and the retry record.
struct FlagCase {
  const char* name;
  // Only 1 makes a failure end the list; 2 is in the table to show that other values count as "may
  // fail".
  int32_t must_succeed;
  // Again only 1 counts. A value of 2 leaves the restart flag unset.
  int32_t need_reboot;
  Outcome outcome;
  const char* error;  // "" for a list that succeeds; "87" for the refusal code
  bool subject_runs;
  bool next_runs;
  // Whether the restart flag is set once the list has ended.
  bool restart;
  // Whether the subject record is found in FAILED_PLUGIN afterwards.
  bool kept_for_retry;
};

// Chosen because it needs two parameters, so leaving one out is enough to produce a parameter
// failure.
constexpr char kSubject[] = "Plugin_Main_ConfigKms";
constexpr char kNext[] = "Plugin_Main_OpenRDP";

// A failed run still sets the restart flag if the list goes on, but with must-succeed the list
// ends before that, though the record is kept for a retry. A refused value or bad parameters do
// neither, as another try would end the same way. Parameters are checked before the disabled list:
// a disabled plugin is passed over with good parameters, yet with bad ones and must-succeed it
// fails the list.
const FlagCase kFlagCases[] = {
    {"plain success", 0, 0, Outcome::kSucceeds, "", true, true, false, false},
    {"success with reboot", 0, 1, Outcome::kSucceeds, "", true, true, true, false},
    {"only 1 asks for a restart", 0, 2, Outcome::kSucceeds, "", true, true, false, false},
    {"may-fail failure with reboot", 2, 1, Outcome::kFails, "", true, true, true, true},
    {"must-succeed failure stops the list", 1, 1, Outcome::kFails, "kms down", true, false, false, true},
    {"refused value", 0, 1, Outcome::kRefusesValue, "", true, true, false, false},
    {"must-succeed refused value stops the list", 1, 1, Outcome::kRefusesValue, "87", true, false, false, false},
    {"parameter failure", 0, 1, Outcome::kBadParams, "", false, true, false, false},
    {"must-succeed parameter failure", 1, 1, Outcome::kBadParams,
     "Plugin_Main_ConfigKms invalid parameter:kms", false, false, false, false},
    {"disabled", 0, 1, Outcome::kDisabled, "", false, true, false, false},
    {"disabled must-succeed that would fail", 1, 1, Outcome::kDisabled, "", false, true, false, false},
    {"disabled with a parameter failure", 1, 0, Outcome::kDisabledBadParams,
     "Plugin_Main_ConfigKms invalid parameter:kms", false, false, false, false},
};

// Shows the case by its name in failure messages instead of as raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class PluginListFlags : public ::testing::TestWithParam<FlagCase> {};

INSTANTIATE_TEST_SUITE_P(Table, PluginListFlags, ::testing::ValuesIn(kFlagCases),
                         [](const ::testing::TestParamInfo<FlagCase>& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "plain success" becomes "plain_success". Names in the table
                           // must also stay different after this step. The cast avoids passing a
                           // negative char to isalnum, which is undefined.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Builds its own machine, since this suite derives from TestWithParam and not from the fixture
// above.
TEST_P(PluginListFlags, RecordFlagsAgainstOutcome) {
  const FlagCase& c = GetParam();
  PluginMachine m;
  const bool bad_params = c.outcome == Outcome::kBadParams || c.outcome == Outcome::kDisabledBadParams;
  // A disabled subject is set up to fail as well, so that running it by mistake would show in the
  // returned error.
  if (c.outcome == Outcome::kFails || c.outcome == Outcome::kDisabled) m.Fail(kSubject, "kms down");
  if (c.outcome == Outcome::kRefusesValue) m.Refuse(kSubject);
  if (c.outcome == Outcome::kDisabled || c.outcome == Outcome::kDisabledBadParams)
    CustomizedConfigs.DisabledPlugins = {kSubject};
  const ParamList params = bad_params ? Strings{"kms"} : Strings{"kms", "k"};
  m.WriteList(m.Prog("GSHELL_Main"),
              {Record(kSubject, "Main", params, c.must_succeed, c.need_reboot), Record(kNext, "Main")});

  const Error err = ExecutePlugins("", "GSHELL", "Main");
  // An empty error text stands for success. "87" is compared as a system code,
  // ERROR_INVALID_PARAMETER, and any other text must match the message exactly.
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(err.ok()) << err.message();
  } else if (std::string(c.error) == "87") {
    EXPECT_EQ(err.system_code(), 87u) << err.message();
  } else {
    EXPECT_EQ(err.message(), c.error);
  }
  Strings ran;
  if (c.subject_runs) ran.push_back(kSubject);
  if (c.next_runs) ran.push_back(kNext);
  // Compares order as well as content: the subject comes before the record that follows it.
  EXPECT_EQ(m.executed(), ran);
  EXPECT_EQ(NeedReoot, c.restart);
  if (c.kept_for_retry) {
    EXPECT_EQ(Names(m.ReadList(m.Instance("FAILED_PLUGIN"))), Strings{kSubject});
  } else {
    EXPECT_FALSE(m.Exists(m.Instance("FAILED_PLUGIN")));
  }
}

TEST_F(PluginListTest, ExecutePluginOfARefusedValueIsNeitherKeptForARetryNorARestart) {
  m.Refuse("Plugin_Main_ConfigKms");
  // The 1 asks for a restart and the 0 says the plugin need not succeed. The refusal is returned
  // to the caller all the same, but leaves neither a flag nor a retry record.
  EXPECT_EQ(ExecutePlugin("Plugin_Main_ConfigKms", "Frequency_FirstStart", 1, 0, Strings{"kms", "k"}).system_code(),
            87u);
  EXPECT_FALSE(NeedReoot);
  EXPECT_FALSE(m.Exists(m.Instance("FAILED_PLUGIN")));
  // Any other failure still counts for both.
  m.Fail("Plugin_Main_ConfigKms");
  // The returned error is dropped on purpose, as only the two side effects matter here.
  Discard(ExecutePlugin("Plugin_Main_ConfigKms", "Frequency_FirstStart", 1, 0, Strings{"kms", "k"}));
  EXPECT_TRUE(NeedReoot);
  EXPECT_EQ(Names(m.ReadList(m.Instance("FAILED_PLUGIN"))), Strings{"Plugin_Main_ConfigKms"});
}

// The calls follow the order of the checks: number of name parts, frequency, stage, then
// parameters. "Plugin_main_ConfigDisk" fails at the stage because "main" is compared with its
// case. A rejected record never reaches the plugin, which the empty executed() confirms.
TEST_F(PluginListTest, ExecutePluginBuildsTheRecordFromTheName) {
  EXPECT_EQ(ExecutePlugin("Plugin_Main", "Frequency_FirstStart", 0, 0, std::nullopt).message(), "invalid plugin name");
  EXPECT_EQ(ExecutePlugin("Plugin_Main_Config_Disk", "Frequency_FirstStart", 0, 0, std::nullopt).message(),
            "invalid plugin name");
  EXPECT_EQ(ExecutePlugin("Plugin_Main_ConfigDisk", "Frequency_Once", 0, 0, std::nullopt).message(),
            "invalid plugin frequency");
  EXPECT_EQ(ExecutePlugin("Plugin_main_ConfigDisk", "Frequency_FirstStart", 0, 0, std::nullopt).message(),
            "invalid plugin stage");
  EXPECT_EQ(ExecutePlugin("Plugin_Main_ConfigNtp", "Frequency_FirstStart", 0, 0, Strings{"ntp"}).message(),
            "Plugin_Main_ConfigNtp invalid parameter:ntp");
  EXPECT_TRUE(m.executed().empty());

  ASSERT_TRUE(ExecutePlugin("Plugin_Main_ConfigDisk", "Frequency_FirstStart", 0, 0, Strings{"disk"}).ok());
  EXPECT_EQ(m.executed(), Strings{"Plugin_Main_ConfigDisk"});
  EXPECT_FALSE(NeedReoot);
}

// Run alone, a plugin's error comes back even though it is not marked as must-succeed; in a list
// the same failure would be passed over.
TEST_F(PluginListTest, ExecutePluginFailureIsRecordedAndStillSetsTheRebootFlag) {
  m.Fail("Plugin_Main_OpenRDP", "no key");
  EXPECT_EQ(ExecutePlugin("Plugin_Main_OpenRDP", "Frequency_FirstStart", 1, 0, std::nullopt).message(), "no key");
  EXPECT_TRUE(NeedReoot);
  auto failed = m.ReadList(m.Instance("FAILED_PLUGIN"));
  ASSERT_EQ(failed.size(), 1u);
  // Record takes must-succeed before need-reboot, the reverse of ExecutePlugin, so the call's 1, 0
  // appears here as 0, 1. Swapping them by mistake would still compile.
  EXPECT_EQ(failed[0], Record("Plugin_Main_OpenRDP", "Main", std::nullopt, 0, 1));
}

// The disabled check wins over the prepared failure and over the restart request: the call
// succeeds, and the flag stays unset because nothing ran.
TEST_F(PluginListTest, ExecutePluginOfADisabledPluginSucceedsWithoutRunning) {
  CustomizedConfigs.DisabledPlugins = {"Plugin_Main_OpenRDP"};
  m.Fail("Plugin_Main_OpenRDP");
  EXPECT_TRUE(ExecutePlugin("Plugin_Main_OpenRDP", "Frequency_FirstStart", 1, 0, std::nullopt).ok());
  EXPECT_TRUE(m.executed().empty());
  EXPECT_FALSE(NeedReoot);
}

// Empty parts are kept, so "a__b" has three parts and passes a test that only counts them. An
// empty name gives one empty part, not none.
TEST(PluginNames, SplitLikeTheListNames) {
  EXPECT_EQ(SplitName("Plugin_Main_ConfigNtp"), (Strings{"Plugin", "Main", "ConfigNtp"}));
  EXPECT_EQ(SplitName("a__b"), (Strings{"a", "", "b"}));
  EXPECT_EQ(SplitName(""), Strings{""});
}

}  // namespace
}  // namespace brivel::plugin
