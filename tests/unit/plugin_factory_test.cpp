// The factory: its order of checks, the table of 40 names and the parameter
// check every plugin follows.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "plugin/framework/plugin_factory.h"

namespace brivel::plugin {
namespace {

// Checks what the factory accepts and what each plugin demands of its record, without letting a
// real plugin act on the machine. Records are built here, passed to createPlugin and then judged
// by the error text or through the IPlugin interface. kRows states the expected table once, and
// the table tests walk it for names, stage labels and parameter counts. Execute is called only in
// the last test, through a process-wide hook that the test has to clear again.
Plugin Make(std::string name, std::string stage, std::string frequency, ParamList params = std::nullopt) {
  Plugin p;
  p.Name = std::move(name);
  p.Stage = std::move(stage);
  p.Frequency = std::move(frequency);
  p.Params = std::move(params);
  return p;
}

TEST(PluginFactory, ChecksStageThenFrequencyThenName) {
  struct Case {
    const char* stage;
    const char* frequency;
    const char* name;
    const char* want;  // nullptr: created
  };
  // Several rows are wrong in more than one field, and the error shows which check came first: a
  // bad stage hides the bad frequency and name beside it. Matching is exact, so another case or a
  // trailing space is refused. "Plugin_Main_CondigIP" is the accepted spelling, and
  // "Plugin_Main_ConfigIP" is not a known name.
  const Case cases[] = {
      {"main", "Frequency_FirstStart", "Plugin_Main_ConfigNtp", "invalid plugin stage"},
      {"main", "Frequency_Once", "Nope", "invalid plugin stage"},
      {"", "", "", "invalid plugin stage"},
      {"Main", "Frequency_Once", "Nope", "invalid plugin frequency"},
      {"IsoInit", "frequency_firststart", "Plugin_IsoInit_CopyApps", "invalid plugin frequency"},
      {"Main", "Frequency_PerStart", "Plugin_Main_ConfigIP", "invalid plugin name"},
      {"Main", "Frequency_PerStart", "plugin_main_configntp", "invalid plugin name"},
      {"Main", "Frequency_PerStart", "Plugin_Main_ConfigNtp ", "invalid plugin name"},
      {"Main", "Frequency_FirstStart", "Plugin_Main_CondigIP", nullptr},
      // the factory does not compare the stage with the name
      {"IsoInit", "Frequency_FirstStart", "Plugin_Main_Chpwd", nullptr},
      {"IsoConfig", "Frequency_PerStart", "Plugin_IsoInit_CopyApps", nullptr},
  };
  for (const auto& c : cases) {
    auto made = createPlugin(Make(c.name, c.stage, c.frequency));
    SCOPED_TRACE(std::string(c.stage) + "/" + c.frequency + "/" + c.name);
    if (c.want == nullptr) {
      ASSERT_TRUE(made.ok()) << made.error().message();
      EXPECT_EQ(made.value()->GetName(), c.name);
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error().message(), c.want);
    }
  }
}

TEST(PluginFactory, CopiesTheWholeRecord) {
  Plugin p = Make("Plugin_Main_ConfigWsus", "Main", "Frequency_PerStart", std::vector<std::string>{"wsus", "x"});
  p.MustSucceed = 1;
  p.NeedReboot = 1;
  auto made = createPlugin(p);
  ASSERT_TRUE(made.ok());
  // Refers to the plugin owned by the result. The assignment to made further down destroys that
  // plugin, so this reference must not be used after it.
  const IPlugin& plugin = *made.value();
  // Comparing the JSON of both sides checks the record as a whole, and the getters below check the
  // values one by one.
  EXPECT_EQ(plugin.GetPlugJson(), p.GetPlugJson());
  EXPECT_TRUE(plugin.CannotFail());
  EXPECT_TRUE(plugin.RebootRequired());
  EXPECT_EQ(plugin.GetStage(), "Main");
  EXPECT_EQ(plugin.GetFrequency(), "Frequency_PerStart");

  // Only 1 counts as "must succeed". A 2 is accepted by the factory but leaves CannotFail false.
  p.MustSucceed = 2;
  p.NeedReboot = 0;
  made = createPlugin(p);
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(made.value()->CannotFail());
  EXPECT_FALSE(made.value()->RebootRequired());
}

// The table as the agent's documents give it: name, stage, stage label,
// smallest accepted parameter count.
struct Row {
  const char* name;
  const char* stage;
  // The stage as the error message prints it. It differs from the record's stage for the Iso
  // plugins, and the two driver plugins have a label of their own, "Stage_ISO", although they run
  // in IsoConfig.
  const char* label;
  // The count includes the leading word, so 2 means the word and one value, as in "ntp" and a
  // server.
  size_t min;
};
// The order of the rows is part of the expectation, because the names are compared as a sequence.
// A new plugin must be entered at the same place here as in the factory's table.
const Row kRows[] = {
    {"Plugin_IsoInit_CopyApps", "IsoInit", "Stage_ISO_INIT", 0},
    {"Plugin_IsoInit_CreateBrivel", "IsoInit", "Stage_ISO_INIT", 0},
    {"Plugin_IsoInit_ExtendSystemVolume", "IsoInit", "Stage_ISO_INIT", 0},
    {"Plugin_IsoInit_FixVexora", "IsoInit", "Stage_ISO_INIT", 0},
    {"Plugin_IsoInit_RemoveOldApp", "IsoInit", "Stage_ISO_INIT", 0},
    {"Plugin_IsoInit_RemoveReadOnly", "IsoInit", "Stage_ISO_INIT", 0},
    {"Plugin_IsoInit_RenameOldFile", "IsoInit", "Stage_ISO_INIT", 0},
    {"Plugin_IsoConfig_D2sFix", "IsoConfig", "Stage_ISO_CONFIG", 0},
    {"Plugin_IsoConfig_DetectOSVersion", "IsoConfig", "Stage_ISO_CONFIG", 0},
    {"Plugin_IsoConfig_ExtendSysvol", "IsoConfig", "Stage_ISO_CONFIG", 0},
    {"Plugin_IsoConfig_Hostname", "IsoConfig", "Stage_ISO_CONFIG", 2},
    {"Plugin_IsoConfig_Pagefile", "IsoConfig", "Stage_ISO_CONFIG", 0},
    {"Plugin_IsoConfig_TimezoneClock", "IsoConfig", "Stage_ISO_CONFIG", 0},
    {"Plugin_IsoConfig_InstallDriver", "IsoConfig", "Stage_ISO", 4},
    {"Plugin_IsoConfig_UpdateDriver", "IsoConfig", "Stage_ISO", 2},
    {"Plugin_Main_Cloudinit", "Main", "Main", 0},
    {"Plugin_Main_ConfigHostname", "Main", "Main", 2},
    {"Plugin_Main_CloudinitUserData", "Main", "Main", 0},
    {"Plugin_Main_CloudinitNodisk", "Main", "Main", 0},
    {"Plugin_Main_CondigIP", "Main", "Main", 6},
    {"Plugin_Main_ConfigDNS", "Main", "Main", 4},
    {"Plugin_Main_ConfigIpSegment", "Main", "Main", 0},
    {"Plugin_Main_ConfigRoute", "Main", "Main", 4},
    {"Plugin_Main_NetworkClean", "Main", "Main", 0},
    {"Plugin_Main_NetworkReset", "Main", "Main", 0},
    {"Plugin_Main_ConfigKms", "Main", "Main", 2},
    {"Plugin_Main_ConfigNtp", "Main", "Main", 2},
    {"Plugin_Main_ConfigWsus", "Main", "Main", 2},
    {"Plugin_Main_Chpwd", "Main", "Main", 3},
    {"Plugin_Main_SetPwdAuth", "Main", "Main", 0},
    {"Plugin_Main_ConfigDisk", "Main", "Main", 0},
    {"Plugin_Main_ConfigHost", "Main", "Main", 0},
    {"Plugin_Main_ExtendVolume", "Main", "Main", 0},
    {"Plugin_Main_FixSecurity", "Main", "Main", 0},
    {"Plugin_Main_InstallZorvikAssist", "Main", "Main", 0},
    {"Plugin_Main_InstallCert", "Main", "Main", 0},
    {"Plugin_Main_LaunchAssist", "Main", "Main", 0},
    {"Plugin_Main_OpenRDP", "Main", "Main", 0},
    {"Plugin_Main_PrintDriverVersion", "Main", "Main", 0},
    {"Plugin_Main_StartDepend", "Main", "Main", 0},
};

TEST(PluginTable, HoldsExactlyTheFortyNames) {
  std::vector<std::string_view> want;
  for (const auto& row : kRows) want.push_back(row.name);
  // Comparing vectors finds a missing, an extra, a doubled and a misplaced name alike. The views
  // point into string literals, so they stay valid.
  EXPECT_EQ(PluginNames(), want);
}

// Makes n parameters that can be told apart in a message: 3 gives "word", "v1", "v2". For 0 the
// list is present but empty, which is not the same as a record without parameters.
std::vector<std::string> Params(size_t n) {
  std::vector<std::string> params;
  for (size_t i = 0; i < n; ++i) params.push_back(i == 0 ? "word" : "v" + std::to_string(i));
  return params;
}

TEST(PluginTable, EveryPluginChecksItsStageAndParameterCount) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string name = row.name;
    // Any stage that the factory accepts but the plugin does not will do: Main plugins get
    // IsoConfig, and all others get Main.
    const std::string other_stage = std::string(row.stage) == "Main" ? "IsoConfig" : "Main";

    // Exactly the smallest count must pass, and one less must fail further down, which pins the
    // limit from both sides.
    auto ok = createPlugin(Make(name, row.stage, "Frequency_FirstStart", Params(row.min)));
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok.value()->CheckParams().ok()) << ok.value()->CheckParams().message();

    // the stage comes first, whatever the parameters
    auto wrong_stage = createPlugin(Make(name, other_stage, "Frequency_FirstStart"));
    ASSERT_TRUE(wrong_stage.ok());
    // This record has no parameters either, so for plugins that need some, the message proves that
    // the stage is checked before the count.
    EXPECT_EQ(wrong_stage.value()->CheckParams().message(), name + " must run in " + row.label);

    // Made without a parameter list at all. Plugins with a minimum of 0 must accept that as well
    // as the empty list above.
    auto none = createPlugin(Make(name, row.stage, "Frequency_PerStart"));
    ASSERT_TRUE(none.ok());
    if (row.min == 0) {
      EXPECT_TRUE(none.value()->CheckParams().ok());
      // Leaves before the next step, where row.min - 1 would wrap around to a huge number, since
      // size_t has no negative values.
      continue;
    }
    // With no parameters to show, the message ends right after the colon.
    EXPECT_EQ(none.value()->CheckParams().message(), name + " invalid parameter:");
    auto short_by_one = createPlugin(Make(name, row.stage, "Frequency_PerStart", Params(row.min - 1)));
    ASSERT_TRUE(short_by_one.ok());
    std::string joined;
    // Joins the parameters as the message does, with one blank between them and none in front. A
    // minimum of 4 gives "word v1 v2".
    for (const auto& p : Params(row.min - 1)) joined += (joined.empty() ? "" : " ") + p;
    EXPECT_EQ(short_by_one.value()->CheckParams().message(), name + " invalid parameter:" + joined);
  }
}

TEST(PluginTable, ExamplesOfTheConvention) {
  auto ntp = createPlugin(Make("Plugin_Main_ConfigNtp", "Main", "Frequency_FirstStart", std::vector<std::string>{"ntp"}));
  ASSERT_TRUE(ntp.ok());
  EXPECT_EQ(ntp.value()->CheckParams().message(), "Plugin_Main_ConfigNtp invalid parameter:ntp");

  auto ip = createPlugin(Make("Plugin_Main_CondigIP", "Main", "Frequency_FirstStart",
                              std::vector<std::string>{"ip", "a", "b", "c", "d"}));
  ASSERT_TRUE(ip.ok());
  // Five parameters where six are needed: the message repeats all of them and does not say how
  // many are missing.
  EXPECT_EQ(ip.value()->CheckParams().message(), "Plugin_Main_CondigIP invalid parameter:ip a b c d");

  auto chpwd = createPlugin(Make("Plugin_Main_Chpwd", "IsoConfig", "Frequency_FirstStart"));
  ASSERT_TRUE(chpwd.ok());
  // The record has the wrong stage and none of its three parameters, and only the stage is
  // reported.
  EXPECT_EQ(chpwd.value()->CheckParams().message(), "Plugin_Main_Chpwd must run in Main");

  auto driver = createPlugin(Make("Plugin_IsoConfig_UpdateDriver", "IsoInit", "Frequency_FirstStart"));
  ASSERT_TRUE(driver.ok());
  EXPECT_EQ(driver.value()->CheckParams().message(), "Plugin_IsoConfig_UpdateDriver must run in Stage_ISO");
}

TEST(PluginFactory, ExecuteHookReplacesOnlyExecute) {
  std::vector<std::string> ran;
  // The hook holds a reference to the local vector, so it must not stay installed after the test
  // ends.
  SetExecuteHookForTesting([&](const IPlugin& p) {
    ran.push_back(p.GetName());
    return Error::Text("hooked");
  });
  auto made = createPlugin(Make("Plugin_Main_ConfigKms", "IsoInit", "Frequency_FirstStart"));
  // Cleared before Execute is called, and the plugin still answers "hooked" below. The hook is
  // therefore taken up when the plugin is created, and clearing it affects only plugins made
  // later.
  SetExecuteHookForTesting(nullptr);
  ASSERT_TRUE(made.ok());
  // The parameter check is still the plugin's own: it refuses the IsoInit stage, although the
  // hooked Execute would run.
  EXPECT_EQ(made.value()->CheckParams().message(), "Plugin_Main_ConfigKms must run in Main");
  EXPECT_EQ(made.value()->Execute().message(), "hooked");
  EXPECT_EQ(ran, std::vector<std::string>{"Plugin_Main_ConfigKms"});
  EXPECT_FALSE(createPlugin(Make("Plugin_Main_Unknown", "Main", "Frequency_FirstStart")).ok());
}

}  // namespace
}  // namespace brivel::plugin
