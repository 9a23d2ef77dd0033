// Failure records, their retry, and the filing of used lists into the
// instance directory, through real files of an emulated machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "platform/clock.h"
#include "platform/files.h"
#include "plugin/framework/plugin_clean.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/paths.h"
#include "tests/support/plugin_test_machine.h"

using brivel::testing::kProg;
using brivel::testing::kMakerDir;

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Drives the recording, retry and filing functions by writing lists onto an emulated machine,
// calling one function and reading the files back as decoded records, raw text or directory
// entries. The filing tests follow a tagged "_del" list out of the program directory: its
// first-start records go to a time-stamped backup and its per-start records are appended to
// PERSTART_Main. A filing that fails has to leave the tagged list in place, so that a later run
// can do it again. GoogleTest builds a new fixture for each test, so the machine and the sample
// records below start afresh every time.
class PluginCleanTest : public ::testing::Test {
 protected:
  // A plugin made by the factory, as the lists hold them.
  std::unique_ptr<IPlugin> Made(const Plugin& record) {
    auto made = createPlugin(record);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a result that holds a plugin.
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.ok() ? std::move(made.value()) : nullptr;
  }

  // Names of the entries of a directory, without the logger's directory.
  Strings Entries(const std::string& windows_dir) {
    Strings names;
    // With an error code the iterator does not throw: a directory that cannot be opened gives the
    // end iterator, and the caller gets an empty list.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m.machine().Host(windows_dir), ec))
      if (e.path().filename() != "log") names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with fixed lists. The
    // order is by byte, which puts capitals first: "PRE_Main_del" comes before "brivel.exe".
    std::sort(names.begin(), names.end());
    return names;
  }

  // The one time-stamped backup of a tagged list in the instance directory.
  std::string BackupOf(const std::string& tagged) {
    Strings found;
    // The argument becomes part of a regular expression, so a caller whose name holds a dot must
    // escape it, as the damaged-list test does.
    for (const auto& name : Entries(m.Instance("")))
      if (std::regex_match(name, std::regex(tagged + R"(_\d{4}_\d\d_\d\d-\d\d_\d\d_\d\d)"))) found.push_back(name);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string. The listing in the message shows which files were there instead.
    EXPECT_EQ(found.size(), 1u) << ::testing::PrintToString(Entries(m.Instance("")));
    return found.empty() ? "" : found[0];
  }

  PluginMachine m;
  // Given no frequency, this record is filed as a first-start one. The two records below are
  // per-start, so a list that mixes them shows how the filing splits it.
  const Plugin disk_ = Record("Plugin_Main_ConfigDisk", "Main", Strings{"disk"});
  const Plugin route_ = Record("Plugin_Main_ConfigRoute", "Main", Strings{"route", "a", "b", "c"}, 0, 0,
                               std::string(kFrequencyPerStart));
  const Plugin ntp_ = Record("Plugin_Main_ConfigNtp", "Main", Strings{"ntp", "10.0.0.1"}, 0, 0,
                             std::string(kFrequencyPerStart));
};

TEST_F(PluginCleanTest, SaveFailedPluginRecordsAMainPluginOnceAndOwnerOnly) {
  auto rdp = Made(Record("Plugin_Main_OpenRDP", "Main", Strings{"rdp"}, 0, 1));
  SaveFailedPlugin(*rdp);
  // The same plugin is saved a second time, yet the list read back below holds it once, ahead of
  // the plugin saved after it.
  SaveFailedPlugin(*rdp);
  auto kms = Made(Record("Plugin_Main_ConfigKms", "Main", Strings{"kms", "k"}));
  SaveFailedPlugin(*kms);
  EXPECT_EQ(m.ReadList(m.Instance("FAILED_PLUGIN")),
            (std::vector<Plugin>{Record("Plugin_Main_OpenRDP", "Main", Strings{"rdp"}, 0, 1),
                                 Record("Plugin_Main_ConfigKms", "Main", Strings{"kms", "k"})}));
  struct stat st {};
  // The permission bits belong to the host file behind the emulated path, so stat needs the
  // translated name.
  ASSERT_EQ(stat(m.machine().Host(m.Instance("FAILED_PLUGIN")).c_str(), &st), 0);
  // The mask drops the file type bits. 0600 means that the owner may read and write and nobody
  // else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The second plugin has a Main name but the stage IsoInit: the stage in the record decides, not
// the name. Not even the instance directory may be created.
TEST_F(PluginCleanTest, SaveFailedPluginIgnoresOtherStages) {
  SaveFailedPlugin(*Made(Record("Plugin_IsoConfig_Hostname", "IsoConfig", Strings{"hostname", "h"})));
  SaveFailedPlugin(*Made(Record("Plugin_Main_OpenRDP", "IsoInit")));
  EXPECT_FALSE(m.Exists(m.Instance("")));
}

TEST_F(PluginCleanTest, WithoutAnIdentityNothingIsRecorded) {
  m.FailIdentity("identity lookup failed");
  SaveFailedPlugin(*Made(Record("Plugin_Main_OpenRDP", "Main")));
  // Listing the whole program directory also catches an instance directory made from an empty or
  // partial identifier.
  EXPECT_EQ(Entries(kProg), Strings{"brivel.exe"});
}

TEST_F(PluginCleanTest, AnIdentifierThatLeavesTheProgramDirectoryIsRefused) {
  // The identifier would become part of a directory name, and its ".." parts lead upwards. The
  // checks therefore look for stray entries in the program directory and in the maker's directory
  // too.
  m.SetInstanceId("..\\..\\x");
  SaveFailedPlugin(*Made(Record("Plugin_Main_OpenRDP", "Main")));
  EXPECT_EQ(Entries(kProg), Strings{"brivel.exe"});
  EXPECT_EQ(Entries(kMakerDir), Strings{"brivel"});
}

TEST_F(PluginCleanTest, AnUnreadableFailureListIsLeftAlone) {
  // This is valid JSON but not a plugin list. The raw text is compared afterwards, because adding
  // a record by rewriting the file would lose what it held.
  m.Write(m.Instance("FAILED_PLUGIN"), "[1]");
  SaveFailedPlugin(*Made(Record("Plugin_Main_OpenRDP", "Main")));
  EXPECT_EQ(m.Read(m.Instance("FAILED_PLUGIN")), "[1]");
}

TEST_F(PluginCleanTest, DelFailedPluginRemovesOnlyThatName) {
  m.WriteList(m.Instance("FAILED_PLUGIN"), {disk_, ntp_, route_});
  // The removed record stands between two others, which must both remain in their order. The
  // second call below uses a name that is in the list but another stage, and so changes nothing.
  DelFailedPlugin(*Made(ntp_));
  EXPECT_EQ(m.ReadList(m.Instance("FAILED_PLUGIN")), (std::vector<Plugin>{disk_, route_}));
  DelFailedPlugin(*Made(Record("Plugin_Main_ConfigDisk", "IsoConfig")));  // not a Main plugin
  EXPECT_EQ(m.ReadList(m.Instance("FAILED_PLUGIN")), (std::vector<Plugin>{disk_, route_}));
}

TEST_F(PluginCleanTest, ARetryThatSucceedsRemovesOnlyItsRecord) {
  // This is the only one of the three records that asks for a reboot, and the only one that is not
  // made to fail.
  Plugin rdp = Record("Plugin_Main_OpenRDP", "Main", std::nullopt, 0, 1);
  m.WriteList(m.Instance("FAILED_PLUGIN"), {disk_, rdp, ntp_});
  m.Fail(disk_.Name);
  m.Fail(ntp_.Name);
  RetryFailedPlugin();
  // The first plugin fails, yet the other two still run: a failure stops the retry only when the
  // record must succeed.
  EXPECT_EQ(m.executed(), (Strings{disk_.Name, rdp.Name, ntp_.Name}));
  EXPECT_EQ(m.ReadList(m.Instance("FAILED_PLUGIN")), (std::vector<Plugin>{disk_, ntp_}));
  // The flag is raised by the retry that succeeded, since neither of the failing records asks for
  // a reboot.
  EXPECT_TRUE(NeedReoot);
}

// A record kept from before, whose value is now refused, is dropped by the
// retry and asks for no restart.
TEST_F(PluginCleanTest, ARetryThatMeetsARefusalDropsTheRecord) {
  Plugin hostname = Record("Plugin_Main_ConfigHostname", "Main", Strings{"hostname", "web_01"}, 0, 1);
  m.WriteList(m.Instance("FAILED_PLUGIN"), {hostname, disk_});
  // A refusal is not a failure: the refused record leaves the list, while the failed one after it
  // stays for another retry.
  m.Refuse(hostname.Name);
  m.Fail(disk_.Name);
  RetryFailedPlugin();
  EXPECT_EQ(m.ReadList(m.Instance("FAILED_PLUGIN")), (std::vector<Plugin>{disk_}));
  // The refused record does ask for a reboot, so this shows that only a plugin that did its work
  // may raise the flag.
  EXPECT_FALSE(NeedReoot);
}

TEST_F(PluginCleanTest, AMustSucceedRetryThatFailsStopsTheRetry) {
  // The 1 marks the record as one that must succeed. It stands first, so that there is a record
  // behind it which the stop can hold back.
  Plugin kms = Record("Plugin_Main_ConfigKms", "Main", Strings{"kms", "k"}, 1);
  m.WriteList(m.Instance("FAILED_PLUGIN"), {kms, disk_});
  m.Fail(kms.Name);
  RetryFailedPlugin();
  EXPECT_EQ(m.executed(), Strings{kms.Name});
  // The second plugin was not set to fail. Had the retry gone on, it would have run and its record
  // would be gone.
  EXPECT_EQ(m.ReadList(m.Instance("FAILED_PLUGIN")), (std::vector<Plugin>{kms, disk_}));
}

TEST_F(PluginCleanTest, RetryWithoutAFailureListRunsNothing) {
  RetryFailedPlugin();
  EXPECT_TRUE(m.executed().empty());
  EXPECT_FALSE(m.Exists(m.Instance("FAILED_PLUGIN")));
}

TEST_F(PluginCleanTest, TaggingRenamesTheFiveListsReplacingOlderTags) {
  // Each file holds its own name as content, so that after the renaming the text still tells which
  // list it came from.
  for (const char* name : {"PRE_Main", "GSHELL_Main", "POST_Main", "CUSTOMIZED_Main", "IsoInit"})
    m.Write(m.Prog(name), std::string("{\"from\":\"") + name + "\"}");
  // An older tagged list is in the way of the rename and must be replaced. The test_config file is
  // not one of the five lists and has to keep its name.
  m.Write(m.Prog("PRE_Main_del"), "old");
  m.Write(m.Prog("test_config"), "{}");
  TagAllPluginsToDelete();
  EXPECT_EQ(Entries(kProg), (Strings{"CUSTOMIZED_Main_del", "GSHELL_Main_del", "IsoInit_del", "POST_Main_del",
                                               "PRE_Main_del", "brivel.exe", "test_config"}));
  EXPECT_EQ(m.Read(m.Prog("PRE_Main_del")), "{\"from\":\"PRE_Main\"}");
  // The source was already renamed above. Tagging again must not remove or empty the tagged list
  // that is still waiting to be filed.
  TagPluginToDelete("GSHELL", "Main");  // nothing there any more
  EXPECT_EQ(m.Read(m.Prog("GSHELL_Main_del")), "{\"from\":\"GSHELL_Main\"}");
}

TEST_F(PluginCleanTest, FilingMovesFirstStartRecordsToAStampedBackupAndPerStartRecordsToThePerStartList) {
  m.WriteList(m.Prog("PRE_Main_del"), {disk_, route_});
  // The backup is named by the clock during the call, so the time is taken on both sides and the
  // stamp must lie between the two, ends included.
  auto before = platform::ToLocalTime(platform::Now());
  CleanPlugins("PRE", "Main");
  auto after = platform::ToLocalTime(platform::Now());

  EXPECT_FALSE(m.Exists(m.Prog("PRE_Main_del")));
  // The two entries are the backup and PERSTART_Main.
  EXPECT_EQ(Entries(m.Instance("")).size(), 2u);
  const std::string backup = BackupOf("PRE_Main_del");
  // Rebuilds a backup name from a time. The fields run from year to second and are zero-padded, so
  // comparing two names as text also compares their times: "03_04_05" sorts before "03_04_06".
  auto stamp = [](const platform::LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04d_%02d_%02d-%02d_%02d_%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return std::string("PRE_Main_del_") + buf;
  };
  EXPECT_GE(backup, stamp(before));
  EXPECT_LE(backup, stamp(after));
  EXPECT_EQ(m.ReadList(m.Instance(backup)), std::vector<Plugin>{disk_});
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), std::vector<Plugin>{route_});
}

TEST_F(PluginCleanTest, BackupTimeStampIsZeroPadded) {
  // 2026-01-02 03:04:05 local time
  std::tm tm{};
  // tm_year counts from 1900, so 126 is 2026. tm_mon counts from 0, so 0 is January, while tm_mday
  // counts from 1.
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  // mktime reads the fields as local time and the stamp is written in local time, so the expected
  // text holds in any time zone.
  EXPECT_EQ(BackupTimeStamp(std::chrono::system_clock::from_time_t(std::mktime(&tm))), "_2026_01_02-03_04_05");
}

TEST_F(PluginCleanTest, PerStartRecordsAreAppendedInFilingOrderWithoutDuplicateTest) {
  m.WriteList(m.Instance("PERSTART_Main"), {ntp_});
  m.WriteList(m.Prog("PRE_Main_del"), {route_, ntp_});
  m.WriteList(m.Prog("GSHELL_Main_del"), {disk_, ntp_});
  CleanAllPlugins();
  // The list starts with ntp_, the PRE list adds route_ and ntp_, and the GSHELL list adds one
  // more ntp_. That makes four records, with disk_ gone to a backup instead.
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), (std::vector<Plugin>{ntp_, route_, ntp_, ntp_}));
  EXPECT_EQ(Entries(kProg), (Strings{"INSTANCE_i-abc123", "brivel.exe"}));
}

// A run that ended before its tagged list left files the list again: the
// same content adds nothing, a new content under the same name is a filing
// of its own (its backup reused when the same).
TEST_F(PluginCleanTest, TheSameListFiledAgainAddsNothing) {
  // The second pass writes the same list again, as if the first run had ended before removing it.
  // The per-start list must still hold route_ once, beside a single backup.
  for (int run = 0; run < 2; ++run) {
    m.WriteList(m.Prog("PRE_Main_del"), {disk_, route_});
    CleanPlugins("PRE", "Main");
    EXPECT_FALSE(m.Exists(m.Prog("PRE_Main_del")));
    EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), std::vector<Plugin>{route_});
    EXPECT_EQ(Entries(m.Instance("")).size(), 2u) << ::testing::PrintToString(Entries(m.Instance("")));
  }
  m.WriteList(m.Prog("PRE_Main_del"), {disk_, ntp_});
  CleanPlugins("PRE", "Main");
  // The new list differs only in its per-start record. Its first-start part is disk_ again, so the
  // existing backup serves and the directory still holds two files, while ntp_ is appended after
  // route_.
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), (std::vector<Plugin>{route_, ntp_}));
  EXPECT_EQ(Entries(m.Instance("")).size(), 2u) << ::testing::PrintToString(Entries(m.Instance("")));
}

TEST_F(PluginCleanTest, PasswordRecordsAreFiledWithPlaceholders) {
  Plugin chpwd = Record("Plugin_Main_Chpwd", "Main", Strings{"passwd", "Administrator", "UzNjcjN0IQ=="});
  Plugin chpwd_per_start = chpwd;
  // One password record of each frequency, so that the masking is checked both in the backup and
  // in the per-start list.
  chpwd_per_start.Frequency = kFrequencyPerStart;
  // Hand-edited records: the factory refuses them, filing must still mask.
  Plugin lower = chpwd;
  lower.Name = "plugin_main_chpwd";
  Plugin upper = chpwd;
  upper.Name = "PLUGIN_MAIN_CHPWD";
  // Here neither the name nor the case of the first word is the usual one. The record is still
  // expected to be masked, which must then rest on its parameters.
  Plugin shaped = Record("Plugin_Main_ChangePassword", "Main", Strings{"PASSWD", "Administrator", "UzNjcjN0IQ=="});
  m.WriteList(m.Prog("GSHELL_Main_del"), {chpwd, disk_, chpwd_per_start});
  CleanPlugins("GSHELL", "Main");
  // A list that names them never ran: it is kept aside, masked all the same.
  m.WriteList(m.Prog("POST_Main_del"), {lower, disk_, upper, shaped});
  CleanPlugins("POST", "Main");

  // Works on a copy and replaces the parameters alone: name, stage and frequency are expected to
  // come through as they were, even a name in unusual case.
  auto masked_as = [](Plugin p) {
    p.Params = Strings{"passwd", "user_name", "password"};
    return p;
  };
  Plugin masked = masked_as(chpwd);
  Plugin masked_per_start = masked_as(chpwd_per_start);
  EXPECT_EQ(m.ReadList(m.Instance(BackupOf("GSHELL_Main_del"))), (std::vector<Plugin>{masked, disk_}));
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), std::vector<Plugin>{masked_per_start});
  // The list kept aside holds all four records in their order. disk_ has no password and stays
  // unmasked among them.
  EXPECT_EQ(m.ReadList(m.Instance(BackupOf("POST_Main_rejected"))),
            (std::vector<Plugin>{masked_as(lower), disk_, masked_as(upper), masked_as(shaped)}));
  // Searches the raw text of every file, which also finds a value outside the parameters that the
  // decoded lists compare. The encoded value is searched without its trailing "=" signs, so it is
  // found however those are written.
  for (const auto& name : Entries(m.Instance(""))) {
    EXPECT_EQ(m.Read(m.Instance(name)).find("UzNjcjN0IQ"), std::string::npos) << name;
    EXPECT_EQ(m.Read(m.Instance(name)).find("Administrator"), std::string::npos) << name;
  }
}

TEST_F(PluginCleanTest, AListOfPerStartRecordsOnlyLeavesANullBackup) {
  m.WriteList(m.Prog("POST_Main_del"), {route_});
  CleanPlugins("POST", "Main");
  // Compared as text because the exact form matters: a list without records is written as null,
  // not as an empty array.
  EXPECT_EQ(m.Read(m.Instance(BackupOf("POST_Main_del"))), R"({"plugins":null})");
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), std::vector<Plugin>{route_});
}

TEST_F(PluginCleanTest, AnEmptyTaggedListStaysWhereItIs) {
  // Valid JSON that holds no records is neither filed nor set aside as rejected. With an empty
  // first argument the tagged name is just "IsoInit_del", without a leading underscore.
  m.Write(m.Prog("IsoInit_del"), "{}");
  CleanPlugins("", "IsoInit");
  EXPECT_EQ(m.Read(m.Prog("IsoInit_del")), "{}");
  EXPECT_FALSE(m.Exists(m.Instance("")));
}

TEST_F(PluginCleanTest, AnUnreadableTaggedListStaysWhereItIs) {
  // A directory with the list's name exists but cannot be read as a file. The call returns an
  // error that tests true on failure, so ASSERT_FALSE means that it worked.
  ASSERT_FALSE(platform::CreateDirectories(m.Prog("POST_Main_del")));
  CleanAllPlugins();
  EXPECT_TRUE(m.Exists(m.Prog("POST_Main_del")));
  EXPECT_FALSE(m.Exists(m.Instance("")));
}

// A list that does not decode, or names a plugin the factory refuses, never
// ran: it is not filed (no backup, no per-start record) but kept aside as it
// was, under a name that says so, and leaves the program directory.
TEST_F(PluginCleanTest, ARejectedTaggedListIsKeptAsideNotFiled) {
  // The unknown record is per-start, and in the last case it follows a good one. If any part of
  // such a list were filed, a PERSTART_Main would appear beside the file kept aside.
  const Plugin unknown = Record("Plugin_Main_NoSuchThing", "Main", Strings{}, 0, 0, std::string(kFrequencyPerStart));
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"broken JSON", "{broken", "json: "},
      {"empty", "", "json: "},
      {"a value of another type", "{\"plugins\":7}", "cannot unmarshal"},
      {"nested too deep", std::string(300, '[') + std::string(300, ']'), "json: "},
      {"an unknown plugin name", EncodePluginList({route_, unknown}), "invalid plugin name: Plugin_Main_NoSuchThing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m.Write(m.Prog("POST_Main_del"), c.text);
    CleanAllPlugins();
    EXPECT_FALSE(m.Exists(m.Prog("POST_Main_del")));
    const Strings kept = Entries(m.Instance(""));
    // Exactly one file means that neither a backup nor a per-start list was written. It is an
    // ASSERT because the lines below read the first entry.
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    EXPECT_TRUE(std::regex_match(kept[0], std::regex(R"(POST_Main_rejected_\d{4}_\d\d_\d\d-\d\d_\d\d_\d\d)")))
        << kept[0];
    // rfind at position 0 tests for a prefix. Text that does not start as an encoded record list
    // must be kept byte for byte, and that includes {"plugins":7}, which lacks the bracket.
    if (c.text.rfind("{\"plugins\":[", 0) != 0) {
      EXPECT_EQ(m.Read(m.Instance(kept[0])), c.text);
    }
    // Empties the directory for the next case, which counts the entries again and would otherwise
    // find this file too.
    fs::remove(m.machine().Host(m.Instance(kept[0])));
  }
}

TEST_F(PluginCleanTest, WithoutAnIdentityTheTaggedListStays) {
  m.FailIdentity("no identity");
  m.WriteList(m.Prog("PRE_Main_del"), {disk_, route_});
  CleanAllPlugins();
  EXPECT_EQ(m.ReadList(m.Prog("PRE_Main_del")), (std::vector<Plugin>{disk_, route_}));
  // No instance directory may appear either, since without an identity there is no name for it.
  EXPECT_EQ(Entries(kProg), (Strings{"PRE_Main_del", "brivel.exe"}));
}

TEST_F(PluginCleanTest, AListWhoseBackupCannotBeWrittenStaysAndIsFiledAtTheNextRun) {
  // a file where the instance directory should be makes every write fail
  m.Write(m.Instance(""), "in the way");
  m.WriteList(m.Prog("PRE_Main_del"), {disk_, route_});
  CleanAllPlugins();
  EXPECT_EQ(m.ReadList(m.Prog("PRE_Main_del")), (std::vector<Plugin>{disk_, route_}));

  // With the blocking file gone the same list is filed in full. Each record turns up once, so the
  // failed run left nothing behind that counts as filed.
  fs::remove(m.machine().Host(m.Instance("")));
  CleanAllPlugins();
  EXPECT_FALSE(m.Exists(m.Prog("PRE_Main_del")));
  EXPECT_EQ(m.ReadList(m.Instance(BackupOf("PRE_Main_del"))), std::vector<Plugin>{disk_});
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), std::vector<Plugin>{route_});
}

TEST_F(PluginCleanTest, ADamagedPerStartListIsKeptAsideAndTheFilingGoesOn) {
  m.Write(m.Instance("PERSTART_Main"), "{broken");
  m.WriteList(m.Prog("PRE_Main_del"), {disk_, route_});
  m.WriteList(m.Prog("POST_Main_del"), {ntp_});
  CleanAllPlugins();

  EXPECT_EQ(Entries(kProg), (Strings{"INSTANCE_i-abc123", "brivel.exe"}));
  // The dot is escaped because BackupOf puts its argument into a regular expression, where a bare
  // dot matches any character.
  const std::string damaged = BackupOf(R"(PERSTART_Main\.damaged)");
  EXPECT_EQ(m.Read(m.Instance(damaged)), "{broken");
  EXPECT_EQ(m.ReadList(m.Instance(BackupOf("PRE_Main_del"))), std::vector<Plugin>{disk_});
  // The new per-start list takes records from both tagged lists, so the damage found while filing
  // the first one does not disturb the second.
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), (std::vector<Plugin>{route_, ntp_}));
  // The four files are the damaged list, one backup for each of the two tagged lists, and the new
  // PERSTART_Main.
  EXPECT_EQ(Entries(m.Instance("")).size(), 4u) << ::testing::PrintToString(Entries(m.Instance("")));
}

TEST_F(PluginCleanTest, APerStartListThatCannotBeReadKeepsTheTaggedListForTheNextRun) {
  // not damaged, only unreadable now: nothing is set aside
  fs::create_directories(m.machine().Host(m.Instance("PERSTART_Main")));
  m.WriteList(m.Prog("PRE_Main_del"), {disk_, route_});
  CleanPlugins("PRE", "Main");
  EXPECT_EQ(m.ReadList(m.Prog("PRE_Main_del")), (std::vector<Plugin>{disk_, route_}));
  EXPECT_EQ(Entries(m.Instance("")), Strings{"PERSTART_Main"});
}

TEST_F(PluginCleanTest, AFailedAppendTakesItsBackupBackSoEveryRunFilesOnce) {
  m.WriteList(m.Instance("PERSTART_Main"), {ntp_});
  // Read-only lets the per-start list be read but makes the append fail, at a point where the
  // backup has already been written.
  ASSERT_FALSE(platform::SetFileAttributes(m.Instance("PERSTART_Main"), platform::kAttrReadOnly));
  m.WriteList(m.Prog("PRE_Main_del"), {disk_, route_});
  // Two failing runs, because a backup left by each of them would pile up. After either run only
  // the per-start list may be there.
  for (int run = 0; run < 2; ++run) {
    CleanPlugins("PRE", "Main");
    EXPECT_EQ(m.ReadList(m.Prog("PRE_Main_del")), (std::vector<Plugin>{disk_, route_}));
    EXPECT_EQ(Entries(m.Instance("")), Strings{"PERSTART_Main"});
  }

  ASSERT_FALSE(platform::SetFileAttributes(m.Instance("PERSTART_Main"), platform::kAttrNormal));
  CleanPlugins("PRE", "Main");
  EXPECT_FALSE(m.Exists(m.Prog("PRE_Main_del")));
  EXPECT_EQ(m.ReadList(m.Instance(BackupOf("PRE_Main_del"))), std::vector<Plugin>{disk_});
  // After two failed runs and one good one route_ is there once, behind the record that was in the
  // list from the start.
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), (std::vector<Plugin>{ntp_, route_}));
}

TEST_F(PluginCleanTest, AReadOnlyTaggedListIsFiledOnce) {
  // lists copied from read-only media keep the read-only attribute
  m.WriteList(m.Prog("POST_Main_del"), {disk_, route_});
  ASSERT_FALSE(platform::SetFileAttributes(m.Prog("POST_Main_del"), platform::kAttrReadOnly));
  CleanAllPlugins();
  // The second run would meet the list again if the attribute had kept the first one from removing
  // it.
  CleanAllPlugins();
  EXPECT_FALSE(m.Exists(m.Prog("POST_Main_del")));
  EXPECT_EQ(m.ReadList(m.Instance("PERSTART_Main")), std::vector<Plugin>{route_});
}

TEST_F(PluginCleanTest, FirstStartRecordsOnlyNeedNoPerStartList) {
  m.WriteList(m.Prog("CUSTOMIZED_Main_del"), {disk_});
  CleanPlugins("CUSTOMIZED", "Main");
  // The expected list is built from the backup's own name, so this also says that nothing lies
  // beside it, above all no empty PERSTART_Main.
  EXPECT_EQ(Entries(m.Instance("")), Strings{BackupOf("CUSTOMIZED_Main_del")});
  EXPECT_FALSE(m.Exists(m.Prog("CUSTOMIZED_Main_del")));
}

}  // namespace
}  // namespace brivel::plugin
