// The log records of the plugin framework, captured while its calls run in
// an emulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "plugin/cloud/instance_identity.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_clean.h"
#include "plugin/framework/plugin_factory.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/plugin_test_machine.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::TestMachine;

// A machine whose agent lives in kProg.
void Prepare(TestMachine& m) {
  // The run lists in these tests sit directly under kProg, while per-instance files go below it in
  // INSTANCE_i-abc123. Call this before anything that resolves a list by name.
  m.settings()["agentPath"] = testing::kAgentExe;
  m.WriteFile(testing::kAgentExe, "");
}

// Replaces whatever provider is installed, so it also works after a Seams has set one. The text
// comes back at the end of records such as "SaveFailedPlugin failed:no instance identity".
void NoIdentity() {
  SetInstanceIdentityProviderForTesting([] { return Result<InstanceIdentity>(Error::Text("no instance identity")); });
}

// A case in `m`, made the test's machine: plugins named in `failing` fail
// their Execute with the given texts, every other one succeeds; the
// instance is i-abc123 unless `identity` is false, when there is none. The
// records are captured.
class Seams {
 public:
  // Files may be written to `m` before or after this, but calls whose records matter must come
  // after it, because capture starts with this object.
  Seams(TestMachine& m, std::map<std::string, std::string> failing, bool identity = true) {
    m.Activate();
    // The map is captured by value because the hook stays installed after the constructor's
    // argument is gone. A default Error means success, so a plugin missing from `failing` passes.
    SetExecuteHookForTesting([failing](const IPlugin& p) {
      auto it = failing.find(p.GetName());
      return it == failing.end() ? Error() : Error::Text(it->second);
    });
    // The id ends up in a path: i-abc123 gives the directory INSTANCE_i-abc123 that the filing
    // tests look into.
    if (identity)
      SetInstanceIdentityProviderForTesting(
          [] { return Result<InstanceIdentity>(InstanceIdentity{"i-abc123", "127.0.0.2"}); });
    else
      NoIdentity();
  }

  // The records as "level message", in order, each one line.
  Strings Records() const { return records_.Records({.join_continuations = false}); }

 private:
  // As a member it is built before the constructor body runs, so capture is already on when the
  // machine is activated and the hooks are set.
  testing::LogCapture records_;
};

// One list takes each way through a run. An entry of another stage is passed over silently, a
// success leaves only its start record, and an optional failure is logged and the run goes on. A
// failure of an entry marked 1 ends it.
TEST(PluginLog, AListRunReportsChecksDisabledPluginsAndFailures) {
  TestMachine m;
  Prepare(m);
  // ConfigNtp is disabled and also has bad parameters, which shows that the parameter check comes
  // before the disabled check: its record is the CheckParams failure, not "is disabled".
  m.WriteFile(kProg + "\\customized_config", R"({"disabledPlugins":["Plugin_Main_OpenRDP","Plugin_Main_ConfigNtp"]})");
  // CopyApps belongs to IsoInit, so a Main run skips it. Only ConfigWsus carries the 1 that makes
  // its failure final, so FixSecurity after it gets no start record.
  m.WriteFile(kProg + "\\PRE_Main",
              EncodePluginList({Record("Plugin_IsoInit_CopyApps", "IsoInit"), Record("Plugin_Main_ConfigDisk", "Main"),
                                Record("Plugin_Main_ConfigNtp", "Main", Strings{"ntp"}),
                                Record("Plugin_Main_OpenRDP", "Main"), Record("Plugin_Main_ConfigKms", "Main", Strings{"kms", "k"}),
                                Record("Plugin_Main_ConfigWsus", "Main", Strings{"wsus"}, 1),
                                Record("Plugin_Main_FixSecurity", "Main")}));
  Seams seams(m, {{"Plugin_Main_ConfigKms", "kms down"}});
  // Loaded after Seams so that "CustomisedConfig exists" is captured, and before the run so that
  // the disabled names apply to it.
  Discard(LoadCustomisedConfig(kProg + "\\customized_config"));
  // The caller gets the bare check error; the "CheckParams failed:" prefix exists only in the
  // record. The earlier ConfigNtp and ConfigKms failures are not returned.
  EXPECT_EQ(ExecutePlugins("", "PRE", "Main").message(), "Plugin_Main_ConfigWsus invalid parameter:wsus");
  EXPECT_EQ(seams.Records(), (Strings{
                            "info CustomisedConfig exists",
                            "info Start Execute plugin Plugin_Main_ConfigDisk",
                            "info Start Execute plugin Plugin_Main_ConfigNtp",
                            "error plugin Plugin_Main_ConfigNtp CheckParams failed: Plugin_Main_ConfigNtp invalid parameter:ntp",
                            "info Start Execute plugin Plugin_Main_OpenRDP",
                            "info plugin Plugin_Main_OpenRDP is disabled",
                            "info Start Execute plugin Plugin_Main_ConfigKms",
                            "error plugin Plugin_Main_ConfigKms execute failed! kms down",
                            "info Start Execute plugin Plugin_Main_ConfigWsus",
                            "error plugin Plugin_Main_ConfigWsus CheckParams failed: Plugin_Main_ConfigWsus invalid parameter:wsus",
                        }));
}

// Unlike a failed check, a failed Execute of an entry marked 1 is only returned to the caller. The
// "execute failed!" record seen for an optional entry is absent.
TEST(PluginLog, AMustSucceedFailureEndsTheListWithoutARecord) {
  TestMachine m;
  Prepare(m);
  // Two parameters get ConfigKms past its check, so the failure comes from the Execute hook.
  m.WriteFile(kProg + "\\POST_Main", EncodePluginList({Record("Plugin_Main_ConfigKms", "Main", Strings{"kms", "k"}, 1),
                                                      Record("Plugin_Main_FixSecurity", "Main")}));
  Seams seams(m, {{"Plugin_Main_ConfigKms", "kms down"}});
  EXPECT_EQ(ExecutePlugins("", "POST", "Main").message(), "kms down");
  EXPECT_EQ(seams.Records(), Strings{"info Start Execute plugin Plugin_Main_ConfigKms"});
}

TEST(PluginLog, DirectRunsAndQueueingReportBadNames) {
  TestMachine m;
  Prepare(m);
  // Without an identity a failed plugin cannot be saved for a retry, which brings out the
  // SaveFailedPlugin record.
  Seams seams(m, {{"Plugin_Main_OpenRDP", "no key"}}, /*identity=*/false);
  // Two different refusals: "Plugin_Main" lacks the third name part and is malformed, while
  // "Plugin_Main_Nope" is well formed but unknown. Neither reaches a start record.
  EXPECT_FALSE(ExecutePlugin("Plugin_Main", "Frequency_FirstStart", 0, 0, std::nullopt).ok());
  EXPECT_FALSE(ExecutePlugin("Plugin_Main_Nope", "Frequency_FirstStart", 0, 0, std::nullopt).ok());
  // A failed parameter check is not saved for a retry, so no SaveFailedPlugin record follows it.
  EXPECT_FALSE(ExecutePlugin("Plugin_Main_ConfigNtp", "Frequency_FirstStart", 0, 0, Strings{"ntp"}).ok());
  // The save is tried before the failure is logged, and its own error does not replace the
  // plugin's: the caller still sees "no key".
  EXPECT_EQ(ExecutePlugin("Plugin_Main_OpenRDP", "Frequency_FirstStart", 0, 0, std::nullopt).message(), "no key");
  EXPECT_FALSE(AddPluginToCfg("GSHELL", "Plugin_ConfigNtp", "Frequency_FirstStart", Strings{"ntp"}).ok());
  EXPECT_EQ(seams.Records(), (Strings{
                            "error Invalid plugin name: Plugin_Main",
                            "error createPlugin error invalid plugin name",
                            "info Start Execute plugin Plugin_Main_ConfigNtp",
                            "error plugin Plugin_Main_ConfigNtp CheckParams failed: Plugin_Main_ConfigNtp invalid parameter:ntp",
                            "info Start Execute plugin Plugin_Main_OpenRDP",
                            "error SaveFailedPlugin failed:no instance identity",
                            "error plugin Plugin_Main_OpenRDP execute failed! no key",
                            "error Invalid plugin name: Plugin_ConfigNtp",
                        }));
}

// Each absent list gives one info record and no error. The order is fixed, and IsoInit_del has no
// phase prefix.
TEST(PluginLog, CleaningWithoutTaggedListsWritesFiveRecords) {
  TestMachine m;
  Prepare(m);
  Seams seams(m, {});
  CleanAllPlugins();
  EXPECT_EQ(seams.Records(), (Strings{
                            "info no configs found in PRE_Main_del",
                            "info no configs found in GSHELL_Main_del",
                            "info no configs found in POST_Main_del",
                            "info no configs found in CUSTOMIZED_Main_del",
                            "info no configs found in IsoInit_del",
                        }));
}

TEST(PluginLog, TaggingAndFilingAFirstStart) {
  TestMachine m;
  Prepare(m);
  m.settings()["clockStart"] = "2026-12-14T18:30:05";
  // The Frequency_PerStart entry is what makes cleaning write PERSTART_Main. POST_Main has no such
  // entry and gives only a backup record.
  m.WriteFile(kProg + "\\PRE_Main", EncodePluginList({Record("Plugin_Main_ConfigDisk", "Main"),
                                                     Record("Plugin_Main_ConfigNtp", "Main", Strings{"ntp", "a"}, 0, 0,
                                                            "Frequency_PerStart")}));
  // An empty list is still renamed, but cleaning then finds nothing to file and leaves it in
  // place.
  m.WriteFile(kProg + "\\GSHELL_Main", "{}");
  m.WriteFile(kProg + "\\POST_Main", EncodePluginList({Record("Plugin_Main_OpenRDP", "Main")}));
  Seams seams(m, {});
  // Tagging renames X to X_del, and cleaning looks only for the _del names, so the order matters.
  // Lists that do not exist are passed over without a rename record.
  TagAllPluginsToDelete();
  CleanAllPlugins();
  Strings records = seams.Records();
  // Three renames, two records for PRE, one each for GSHELL and POST, and two for absent lists
  // make nine. The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(records.size(), 9u) << ::testing::PrintToString(records);
  const std::string inst = kProg + "\\INSTANCE_i-abc123\\";
  // the agent clock starts at 18:30:05; allow it a few seconds to get there
  const std::string stamp = R"(_2026_12_14-18_30_0\d)";
  // Puts a backslash before each backslash and dot, since `$&` stands for the matched character:
  // `a\b.c` becomes `a\\b\.c`. Other regex characters are left alone, so a path containing them
  // would need a wider class.
  auto escaped = [](std::string s) { return std::regex_replace(s, std::regex(R"([\\.])"), R"(\$&)"); };
  EXPECT_EQ(Strings(records.begin(), records.begin() + 3),
            (Strings{"info PRE_Main has been renamed", "info GSHELL_Main has been renamed", "info POST_Main has been renamed"}));
  EXPECT_TRUE(std::regex_match(records[3], std::regex("info back up " + escaped(inst + "PRE_Main_del") + stamp + " OK")))
      << records[3];
  EXPECT_EQ(records[4], "info write " + inst + "PERSTART_Main OK");
  EXPECT_EQ(records[5], "info no need to clean configs");
  EXPECT_TRUE(std::regex_match(records[6], std::regex("info back up " + escaped(inst + "POST_Main_del") + stamp + " OK")))
      << records[6];
  EXPECT_EQ(Strings(records.begin() + 7, records.end()),
            (Strings{"info no configs found in CUSTOMIZED_Main_del", "info no configs found in IsoInit_del"}));
  // the empty tagged list stays; the others left the program directory
  EXPECT_EQ(m.ReadFile(kProg + "\\GSHELL_Main_del"), "{}");
  EXPECT_FALSE(m.Exists(kProg + "\\PRE_Main_del"));
  EXPECT_FALSE(m.Exists(kProg + "\\POST_Main_del"));
}

// A plain file occupies the path of the instance directory, so no backup can be created below it.
// The tagged list must then survive, or its contents would be lost.
TEST(PluginLog, ABackupThatCannotBeWrittenKeepsTheTaggedList) {
  TestMachine m;
  Prepare(m);
  m.WriteFile(kProg + "\\INSTANCE_i-abc123", "a file in the way");
  m.WriteFile(kProg + "\\PRE_Main_del", EncodePluginList({Record("Plugin_Main_ConfigDisk", "Main")}));
  Seams seams(m, {});
  CleanPlugins("PRE", "Main");
  Strings records = seams.Records();
  ASSERT_EQ(records.size(), 2u) << ::testing::PrintToString(records);
  // Only the start and the word "failed" are compared, because a timestamp and a system error text
  // follow.
  EXPECT_EQ(records[0].rfind("info back up " + kProg + "\\INSTANCE_i-abc123\\PRE_Main_del_", 0), 0u) << records[0];
  EXPECT_NE(records[0].find(" failed "), std::string::npos) << records[0];
  EXPECT_EQ(records[1], "error PRE_Main_del stays in the program directory and is filed at the next run");
  EXPECT_TRUE(m.Exists(kProg + "\\PRE_Main_del"));
}

TEST(PluginLog, FailureRecordsReportWhatKeepsThemFromWorking) {
  TestMachine m;
  Prepare(m);
  // A string where a list is expected: the file is found, then fails to parse, which is logged at
  // info level.
  m.WriteFile(kProg + "\\customized_config", R"({"disabledPlugins":"Plugin_Main_OpenRDP"})");
  Seams seams(m, {});
  RetryFailedPlugin();  // no FAILED_PLUGIN
  Discard(LoadCustomisedConfig(kProg + "\\customized_config"));
  // Switched off only now, so the retry above fails for want of its file and not of an identity.
  NoIdentity();
  auto rdp = createPlugin(Record("Plugin_Main_OpenRDP", "Main"));
  ASSERT_TRUE(rdp.ok());
  DelFailedPlugin(*rdp.value());
  CleanPlugins("PRE", "Main");  // nothing tagged: no identity needed
  Strings records = seams.Records();
  ASSERT_EQ(records.size(), 5u) << ::testing::PrintToString(records);
  // The rest of this record is the underlying error's text, so only its prefix is fixed here.
  EXPECT_EQ(records[0].rfind("error RetryFailedPlugin failed:", 0), 0u) << records[0];
  EXPECT_EQ(records[1], "info CustomisedConfig exists");
  EXPECT_EQ(records[2].rfind("info Unmarshal error:", 0), 0u) << records[2];
  EXPECT_EQ(records[3], "error DelFailedPlugin failed:no instance identity");
  EXPECT_EQ(records[4], "info no configs found in PRE_Main_del");
}

}  // namespace
}  // namespace brivel::plugin
