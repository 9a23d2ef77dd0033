// The plugin record and list file format.
#include <gtest/gtest.h>

#include "plugin/framework/plugin.h"

namespace brivel::plugin {
namespace {

// Builds the sample record used across these tests. NeedReboot is left unset and encodes as 0. The
// parameters come in as an optional list, so a caller can pass std::nullopt (absent) or an empty
// list, which the format keeps apart.
Plugin Ntp(ParamList params) {
  Plugin p;
  p.MustSucceed = 1;
  p.Name = "Plugin_Main_ConfigNtp";
  p.Stage = "Main";
  p.Frequency = "Frequency_FirstStart";
  p.Params = std::move(params);
  return p;
}

TEST(PluginRecord, JsonIsCompactInRecordOrderWithNullForAbsentParams) {
  EXPECT_EQ(Ntp(std::vector<std::string>{"ntp", "10.0.0.1"}).GetPlugJson(),
            R"({"mustSucceed":1,"needReboot":0,"name":"Plugin_Main_ConfigNtp","stage":"Main",)"
            R"("frequency":"Frequency_FirstStart","params":["ntp","10.0.0.1"]})");
  // Absent parameters become null, while the empty list below becomes []. Writing both alike would
  // lose the difference on reading back, since records compare unequal when one has an empty list
  // and the other none.
  EXPECT_EQ(Ntp(std::nullopt).GetPlugJson(),
            R"({"mustSucceed":1,"needReboot":0,"name":"Plugin_Main_ConfigNtp","stage":"Main",)"
            R"("frequency":"Frequency_FirstStart","params":null})");
  EXPECT_EQ(Ntp(std::vector<std::string>{}).GetPlugJson(),
            R"({"mustSucceed":1,"needReboot":0,"name":"Plugin_Main_ConfigNtp","stage":"Main",)"
            R"("frequency":"Frequency_FirstStart","params":[]})");
}

TEST(PluginRecord, ListFileIsWrittenCompactlyAndEmptyAsNull) {
  Plugin disk;
  disk.Name = "Plugin_Main_ConfigDisk";
  disk.Stage = "Main";
  disk.Frequency = "Frequency_FirstStart";
  disk.Params = std::vector<std::string>{"disk"};
  EXPECT_EQ(EncodePluginList({disk}),
            R"({"plugins":[{"mustSucceed":0,"needReboot":0,"name":"Plugin_Main_ConfigDisk","stage":"Main",)"
            R"("frequency":"Frequency_FirstStart","params":["disk"]}]})");
  // A list without records is written as null and not as []. The reader takes either form as an
  // empty list.
  EXPECT_EQ(EncodePluginList({}), R"({"plugins":null})");
}

// A plain test for nonzero would pass 1 but also accept 2 and -1; these values must count as not
// set.
TEST(PluginRecord, FlagsAreTrueOnlyForOne) {
  for (int32_t v : {0, 1, 2, -1}) {
    Plugin p;
    p.MustSucceed = v;
    p.NeedReboot = v;
    EXPECT_EQ(p.CannotFail(), v == 1) << v;
    EXPECT_EQ(p.RebootRequired(), v == 1) << v;
  }
}

TEST(PluginRecord, ListFileNames) {
  EXPECT_EQ(ListFileName("PRE", "Main"), "PRE_Main");
  // An empty prefix takes its underscore with it, so the name is IsoInit and not _IsoInit.
  EXPECT_EQ(ListFileName("", "IsoInit"), "IsoInit");
}

TEST(PluginListDecode, ReadableDocuments) {
  Plugin full;
  // The flags differ, so a reader that swapped them would fail the comparison. The 2 must also
  // come back as 2, although RebootRequired() holds for 1 alone.
  full.MustSucceed = 1;
  full.NeedReboot = 2;
  full.Name = "Plugin_Main_ConfigNtp";
  full.Stage = "Main";
  full.Frequency = "Frequency_PerStart";
  full.Params = std::vector<std::string>{"ntp", "a"};
  Plugin named;
  named.Name = "x";
  // Differs from named just in having an empty list instead of no list. Two cases below thus tell
  // "params":[] from "params":null.
  Plugin empty_params = named;
  empty_params.Params = std::vector<std::string>{};

  struct Case {
    std::string json;
    std::vector<Plugin> want;
  };
  const Case cases[] = {
      {"{}", {}},
      {"null", {}},
      {R"({"plugins":null})", {}},
      {R"( { "plugins" : [ ] } )", {}},
      {R"({"PLUGINS":[{"MustSucceed":1,"NEEDREBOOT":2,"Name":"Plugin_Main_ConfigNtp","sTaGe":"Main",)"
       R"("FREQUENCY":"Frequency_PerStart","Params":["ntp","a"]}]})",
       {full}},
      // unknown keys anywhere are ignored; missing and null values stay zero
      {R"({"other":5,"plugins":[{"name":"x","extra":{"a":[1,"b"]}}]})", {named}},
      {R"({"plugins":[{"name":"x","stage":null,"params":null,"mustSucceed":null}]})", {named}},
      {R"({"plugins":[{"name":"x","params":[]}]})", {empty_params}},
      {R"({"plugins":[null]})", {Plugin{}}},
      // of two keys that match without regard to case the later one wins
      {R"({"plugins":[{"name":"y","NAME":"x"}]})", {named}},
  };
  for (const auto& c : cases) {
    auto got = DecodePluginList(c.json);
    ASSERT_TRUE(got.ok()) << c.json << ": " << got.error().message();
    EXPECT_EQ(got.value(), c.want) << c.json;
  }
}

// One bad value rejects the whole document, even when the record before it is good, as in the case
// with a bad frequency. Numbers outside 32 bits are refused instead of cut: 4294967296 would wrap
// to 0 and -2147483649 to 2147483647. Text after the closing brace and a list that is never closed
// fail as well.
TEST(PluginListDecode, AWrongTypeAnywhereMakesTheFileUnreadable) {
  const char* cases[] = {
      "",
      "[]",
      R"("plugins")",
      R"({"plugins":{}})",
      R"({"plugins":[5]})",
      R"({"plugins":[{"mustSucceed":"1"}]})",
      R"({"plugins":[{"mustSucceed":1.5}]})",
      R"({"plugins":[{"needReboot":true}]})",
      R"({"plugins":[{"mustSucceed":4294967296}]})",
      R"({"plugins":[{"mustSucceed":-2147483649}]})",
      R"({"plugins":[{"name":5}]})",
      R"({"plugins":[{"stage":["Main"]}]})",
      R"({"plugins":[{"params":"ntp"}]})",
      R"({"plugins":[{"params":["ntp",1]}]})",
      R"({"plugins":[{"name":"x"},{"frequency":{}}]})",
      R"({"plugins":[]})" " trailing",
      R"({"plugins":[{"name":"x"})",
  };
  for (const char* json : cases) EXPECT_FALSE(DecodePluginList(json).ok()) << json;
}

// A damaged queue may break off inside a queued password: the error that is
// logged must not quote it.
TEST(PluginListDecode, ASyntaxErrorQuotesNothingOfTheFile) {
  // The text breaks off inside the third parameter, an open string. The message may give the byte
  // position of the error, but not even the first four characters of that parameter.
  auto list = DecodePluginList(R"({"plugins":[{"name":"Plugin_Main_Chpwd","params":["passwd","Admin","U2VjcmV0Cg)");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message().find("U2Vj"), std::string::npos) << list.error().message();
  EXPECT_NE(list.error().message().find("syntax error at byte"), std::string::npos) << list.error().message();
}

TEST(PluginListDecode, IntegerLimitsAreKept) {
  auto got = DecodePluginList(R"({"plugins":[{"mustSucceed":2147483647,"needReboot":-2147483648}]})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()[0].MustSucceed, 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would not be
  // an int constant.
  EXPECT_EQ(got.value()[0].NeedReboot, -2147483647 - 1);
}

TEST(PluginListDecode, EncodedListsReadBackUnchanged) {
  // Characters that need escaping, an empty string in the middle and one three-byte UTF-8
  // character. All have to survive a round trip, both within a list and as a single record.
  Plugin odd = Ntp(std::vector<std::string>{"quote \" back\\slash", "", "tab\t", "\xe4\xb8\xad"});
  odd.NeedReboot = -7;
  std::vector<Plugin> list = {Ntp(std::nullopt), Ntp(std::vector<std::string>{}), odd};
  auto got = DecodePluginList(EncodePluginList(list));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value(), list);

  auto one = DecodePlugin(odd.GetPlugJson());
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value(), odd);
}

// The per-start list names what was filed into it; every list reader passes
// over the name, and a list without it names nothing.
TEST(FiledList, NamesTheFilingsBesideTheRecords) {
  const std::vector<Plugin> records = {Ntp(std::vector<std::string>{"ntp", "10.0.0.1"})};
  const std::string text = EncodeFiledList(FiledList{records, {"PRE_Main_del:ab12", "GSHELL_Main_del:cd34"}});
  // The expected text is the plain list without its closing brace, followed by the filed names and
  // a new brace. The filed key therefore comes after the records and leaves their bytes as they
  // were.
  EXPECT_EQ(text, EncodePluginList(records).substr(0, EncodePluginList(records).size() - 1) +
                      R"(,"filed":["PRE_Main_del:ab12","GSHELL_Main_del:cd34"]})");
  auto plain = DecodePluginList(text);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain.value(), records);
  // With no filings the key is left out altogether, so the text equals that of a plain list.
  EXPECT_EQ(EncodeFiledList(FiledList{records, {}}), EncodePluginList(records));

  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> filed;
  };
  // Keys match without regard to case, and of two filed keys the later wins: a null after ["a"]
  // leaves no names. A wrong type in plugins fails the read even if filed itself is good.
  const Case cases[] = {
      {"{}", true, {}},
      {R"({"plugins":null,"FILED":["a"]})", true, {"a"}},
      {R"({"filed":null})", true, {}},
      {R"({"filed":["a"],"filed":null})", true, {}},
      {R"({"filed":"a"})", false, {}},
      {R"({"filed":[1]})", false, {}},
      {R"({"plugins":3,"filed":["a"]})", false, {}},
  };
  for (const Case& c : cases) {
    auto got = DecodeFiledList(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    // A failed result holds no value, so the names are read for the good cases alone.
    if (c.ok) {
      EXPECT_EQ(got.value().filed, c.filed) << c.text;
    }
  }
}

}  // namespace
}  // namespace brivel::plugin
