// The offline system settings (host name, page file, time zone and clock,
// boot repair), run by name in an ISO environment (running system on X:,
// guest on C:), their log records captured (tests/support/log_capture.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/common/regf_values.h"
#include "platform/win_errors.h"
#include "plugin/cloud/hostname.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "utils/reg.h"
#include "utils/value_form.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

using std::string_literals::operator""s;
using testing::JournalOf;
using Strings = std::vector<std::string>;

// Shared by the raw hive reads and by the tests that remove the file, so both act on the same
// path.
const std::string kGuestHive = testing::HivePath('c', "SYSTEM");
const std::string kStateIni = "C:\\Windows\\Setup\\State\\State.ini";
const std::string kUnattend = "C:\\Windows\\Panther\\unattend.xml";
const std::string kCityMap = kProg + "\\citymaptz.ini";
// Prefix of keys in the current set. It has to agree with "Current"=dword:2 in kGuestSystem, or
// the helpers below would read the decoy.
const std::string kSet = "ControlSet002\\";

// Current set 2 holds the values the plugins change; set 1 is a decoy.
const std::string kGuestSystem =
    "[Select]\n\"Current\"=dword:2\n"
    "[ControlSet001\\Control\\ComputerName\\ComputerName]\n\"ComputerName\"=\"DECOY\"\n"
    "[ControlSet001\\Control\\TimeZoneInformation]\n\"RealTimeIsUniversal\"=dword:7\n"
    "[ControlSet002\\Control\\ComputerName\\ActiveComputerName]\n\"ComputerName\"=\"OLD\"\n"
    "[ControlSet002\\Control\\ComputerName\\ComputerName]\n\"ComputerName\"=\"OLD\"\n"
    "[ControlSet002\\Control\\Session Manager\\Memory Management]\n"
    "\"PagingFiles\"=multi:\"c:\\\\pagefile.sys 1024 4096\",\"d:\\\\pagefile.sys\"\n"
    "[ControlSet002\\Control\\TimeZoneInformation]\n\"RealTimeIsUniversal\"=dword:7\n"
    "[ControlSet002\\Services\\Tcpip\\Parameters]\n\"Hostname\"=\"old\"\n\"NV Hostname\"=\"old\"\n";

// Looks the plugin up by its name, as the program does, instead of constructing its class. A
// std::nullopt in params stands for a plugin without parameters, which the tests keep apart from a
// list that is too short.
Error RunPlugin(std::string_view name, ParamList params) {
  return ExecutePlugin(name, kFrequencyFirstStart, 0, 0, std::move(params));
}

// Tests by mounting: loading the guest hive succeeds only if the plugin released it, and the
// unload then undoes this helper's own mount. The hive file must exist, so tests that removed it
// do not call this.
void ExpectNothingMounted() {
  EXPECT_FALSE(utils::RegLoadSystem('c')) << "the guest hive is still mounted";
  EXPECT_FALSE(utils::RegUnloadSystem());
}

// Each test starts from the standard guest in kGuestSystem. A test that needs another one calls
// Build again, runs a plugin by name and then reads the hive file, the tool journal or the
// captured log to see what was done.
class IsoConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(kGuestSystem); }
  // May run several times in one test. The configuration is global to the process, so the mode,
  // guest disk and architecture are set anew each time; otherwise a drive letter changed by one
  // test would carry over into the next.
  void Build(const std::string& guest_system) {
    testing::MakeIsoMachine(m_, {"cmd.exe", "dism.exe", "bcdedit.exe", "bcdboot.exe"}, guest_system);
    m_.Activate();
    config::globalCfg.IsIsoMode = true;
    config::globalCfg.GuestSystemDisk = 'c';
    config::globalCfg.Arch = "amd64";
  }
  // The key is a full path that includes the control set, so a test can read the decoy set as well
  // as the current one.
  std::optional<std::string> GuestString(const std::string& key, const std::string& name) const {
    return testing::ReadHiveString(m_, kGuestHive, key, name);
  }
  // Reads the current set only. The guest starts with 7, which is neither the 1 written for utc
  // nor the 0 written for localtime, so an untouched value can be told from a written one.
  std::optional<uint64_t> ClockValue() const {
    return testing::ReadHiveInteger(m_, kGuestHive, kSet + "Control\\TimeZoneInformation", "RealTimeIsUniversal");
  }
  // The four names of the current set: ActiveComputerName, ComputerName,
  // Hostname, NV Hostname (nullopt where missing).
  std::vector<std::optional<std::string>> HiveNames() const {
    // The order is part of the contract: whole lists are compared with it, and HiveNames()[0]
    // serves elsewhere as the sample that shows an unchanged hive.
    return {GuestString(kSet + "Control\\ComputerName\\ActiveComputerName", "ComputerName"),
            GuestString(kSet + "Control\\ComputerName\\ComputerName", "ComputerName"),
            GuestString(kSet + "Services\\Tcpip\\Parameters", "Hostname"),
            GuestString(kSet + "Services\\Tcpip\\Parameters", "NV Hostname")};
  }

  // The framework makes a new fixture for each test, so machine and log last for one test. A
  // second Build works on the same machine object.
  testing::TestMachine m_;
  testing::LogCapture records_;
};

// ---- Plugin_IsoConfig_Hostname ----

const std::string kComplete = "[State]\r\nImageState=IMAGE_STATE_COMPLETE\r\n";
// The image state chooses the road: with kComplete the name goes into the hive, with this one into
// the empty elements of the answer file.
const std::string kGeneralized = "[State]\r\nImageState=IMAGE_STATE_GENERALIZE_RESEAL_TO_OOBE\r\n";

// The names are compared with HiveNames() as a whole, so they need its four entries in its order.
// A nullopt demands that the plugin did not create the value.
struct HiveNameCase {
  const char* label;
  std::string hive;
  std::vector<std::optional<std::string>> names;
};

// The test framework finds this function through the namespace of its argument and prints the
// label for a failing case instead of the raw bytes of the struct.
void PrintTo(const HiveNameCase& c, std::ostream* os) { *os << c.label; }

class HostnameInHive : public IsoConfigTest, public ::testing::WithParamInterface<HiveNameCase> {};

// The answer file holds an empty element that the other road would fill, and set 1 holds a name of
// its own, so a write to the wrong place shows up in either.
TEST_P(HostnameInHive, WritesTheFirst15BytesOfTheNameWhereTheKeysExist) {
  // SetUp has already built the standard guest; this replaces it with the hive of the case before
  // any plugin runs.
  Build(GetParam().hive);
  m_.WriteFile(kStateIni, kComplete);
  m_.WriteFile(kUnattend, "<ComputerName/>");
  EXPECT_FALSE(RunPlugin("Plugin_IsoConfig_Hostname", Strings{"hostname", "WIN-abcdefghijklmnop"}));
  EXPECT_EQ(HiveNames(), GetParam().names);
  EXPECT_EQ(GuestString("ControlSet001\\Control\\ComputerName\\ComputerName", "ComputerName"), "DECOY");
  EXPECT_EQ(m_.ReadFile(kUnattend), "<ComputerName/>");
  ExpectNothingMounted();
}

// The test passes WIN-abcdefghijklmnop, which has 20 bytes. The 4 of "WIN-" and the 11 from a to k
// make the 15 that remain.
const std::string kCut = "WIN-abcdefghijk";

// The text must occur exactly as given. If it does not, find returns npos and erase throws
// std::out_of_range, so a changed kGuestSystem cannot pass here as a guest without the key.
std::string Without(std::string text, const std::string& key_and_values) {
  text.erase(text.find(key_and_values), key_and_values.size());
  return text;
}

// The second and third case each take one key out together with its values. The remaining names
// must still be written, and the missing ones must stay missing.
INSTANTIATE_TEST_SUITE_P(
    Hives, HostnameInHive,
    ::testing::Values(
        HiveNameCase{"all keys", kGuestSystem, {kCut, kCut, kCut, kCut}},
        HiveNameCase{"no ActiveComputerName",
                     Without(kGuestSystem,
                             "[ControlSet002\\Control\\ComputerName\\ActiveComputerName]\n\"ComputerName\"=\"OLD\"\n"),
                     {std::nullopt, kCut, kCut, kCut}},
        HiveNameCase{"no Tcpip parameters",
                     Without(kGuestSystem,
                             "[ControlSet002\\Services\\Tcpip\\Parameters]\n\"Hostname\"=\"old\"\n\"NV "
                             "Hostname\"=\"old\"\n"),
                     {kCut, kCut, std::nullopt, std::nullopt}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "no Tcpip parameters" becomes
      // "no_Tcpip_parameters". The labels must stay distinct after this change.
      std::string name = info.param.label;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

// Four spellings of an empty element are filled: self-closing and open-close, each in mixed and in
// lower case. All come out with the mixed-case tag, while the element that already has a name
// keeps it.
TEST_F(IsoConfigTest, HostnameFillsTheEmptyElementsOfTheAnswerFileOfAGeneralizedImage) {
  std::filesystem::remove(m_.Host(kGuestHive));  // the hive is not needed
  m_.WriteFile(kStateIni, kGeneralized);
  m_.WriteFile(kUnattend,
               "<a><ComputerName/></a><b><computername></computername></b><c><computername/></c>"
               "<d><ComputerName></ComputerName></d><e><ComputerName>kept</ComputerName></e>");
  EXPECT_FALSE(RunPlugin("Plugin_IsoConfig_Hostname", Strings{"hostname", "web-01"}));
  const std::string filled = "<ComputerName>web-01</ComputerName>";
  EXPECT_EQ(m_.ReadFile(kUnattend), "<a>" + filled + "</a><b>" + filled + "</b><c>" + filled + "</c><d>" + filled +
                                        "</d><e><ComputerName>kept</ComputerName></e>");
}

// A DNS name from the command line gives its first label, on both roads.
TEST_F(IsoConfigTest, HostnameOfADnsNameIsItsFirstLabel) {
  // First the hive road: web01.example.com gives web01, which is short enough to stay whole in all
  // four values.
  m_.WriteFile(kStateIni, kComplete);
  EXPECT_FALSE(RunPlugin("Plugin_IsoConfig_Hostname", Strings{"hostname", "web01.example.com"}));
  EXPECT_EQ(HiveNames(), (std::vector<std::optional<std::string>>(4, "web01")));
  m_.WriteFile(kStateIni, kGeneralized);
  m_.WriteFile(kUnattend, "<ComputerName/>");
  // Splitting and cutting both apply: the label a-very-long-host-name has 21 bytes, and its first
  // 15 are a-very-long-hos.
  EXPECT_FALSE(RunPlugin("Plugin_IsoConfig_Hostname", Strings{"hostname", "a-very-long-host-name.example.com"}));
  EXPECT_EQ(m_.ReadFile(kUnattend), "<ComputerName>a-very-long-hos</ComputerName>");
  ExpectNothingMounted();
}

// A state file without ImageState is not a complete image, so the hive keeps OLD. The answer file
// has no empty element, so it must come back byte for byte, its line end included.
TEST_F(IsoConfigTest, HostnameLeavesANamedAnswerFileAsItWas) {
  m_.WriteFile(kStateIni, "[State]\r\n");
  const std::string xml = "<x><ComputerName>kept</ComputerName></x>\r\n";
  m_.WriteFile(kUnattend, xml);
  EXPECT_FALSE(RunPlugin("Plugin_IsoConfig_Hostname", Strings{"hostname", "web-01"}));
  EXPECT_EQ(m_.ReadFile(kUnattend), xml);
  EXPECT_EQ(HiveNames()[0], "OLD");
}

// Each case spoils one condition of an otherwise valid request and names the start of the message
// and the system code that must result. The answer file and the hive must be as they were
// afterwards.
TEST_F(IsoConfigTest, HostnameFailures) {
  struct Case {
    std::string label;
    std::optional<std::string> state;  // nullopt: no State.ini
    std::string hive;                  // empty: no SYSTEM hive
    bool unattend;
    ParamList params;
    std::string prefix;
    uint32_t code;
  } cases[] = {
      {"no state file", std::nullopt, kGuestSystem, true, Strings{"hostname", "web"},
       "Load c:\\Windows\\Setup\\State\\State.ini failed:", win_error::kPathNotFound},  // no State folder
      {"no unattend file", kGeneralized, kGuestSystem, false, Strings{"hostname", "web"}, "", win_error::kFileNotFound},
      {"no hive", kComplete, "", true, Strings{"hostname", "web"}, "RegLoadSystem  failed:", win_error::kFileNotFound},
      {"no select", kComplete, "[ControlSet002\\Control]\n", true, Strings{"hostname", "web"},
       "GetCurrentCtlset  failed:", win_error::kFileNotFound},
      {"one parameter", kComplete, kGuestSystem, true, Strings{"hostname"},
       "Plugin_IsoConfig_Hostname invalid parameter:hostname", win_error::kInvalidParameter},
      {"no parameters", kComplete, kGuestSystem, true, std::nullopt, "Plugin_IsoConfig_Hostname invalid parameter:",
       win_error::kInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty hive text means that the file is absent, not that it is an empty hive. The machine
    // is therefore built with the standard guest and the file is removed in the next step.
    Build(c.hive.empty() ? kGuestSystem : c.hive);
    if (c.hive.empty()) std::filesystem::remove(m_.Host(kGuestHive));
    // The cases share one machine, so the state file of the case before must go. Removing the
    // whole folder also gives the "no state file" case its path-not-found code.
    std::filesystem::remove_all(m_.Host("C:\\Windows\\Setup"));
    if (c.state) m_.WriteFile(kStateIni, *c.state);
    // Cleared for the same reason, so that the "no unattend file" case does not find the answer
    // file of an earlier case.
    std::filesystem::remove(m_.Host(kUnattend));
    if (c.unattend) m_.WriteFile(kUnattend, "<ComputerName/>");
    Error err = RunPlugin("Plugin_IsoConfig_Hostname", c.params);
    ASSERT_TRUE(err);
    // A search from the back that may only match at position 0 is a starts-with test. The empty
    // prefix matches any message, and that case rests on the code alone.
    EXPECT_EQ(err.message().rfind(c.prefix, 0), 0u) << err.message();
    EXPECT_EQ(err.system_code(), c.code) << err.message();
    if (c.unattend) {
      EXPECT_EQ(m_.ReadFile(kUnattend), "<ComputerName/>");
    }
    // Both checks open the hive, so they are left out where the file was removed.
    if (!c.hive.empty()) {
      // The "no select" hive holds no computer names, so only the standard guest can show OLD.
      if (c.hive == kGuestSystem) {
        EXPECT_EQ(HiveNames()[0], "OLD");
      }
      ExpectNothingMounted();
    }
  }
}

// ---- Plugin_IsoConfig_Pagefile ----

TEST_F(IsoConfigTest, PagefileLeavesOneSystemManagedPageFile) {
  for (const std::string& hive : {kGuestSystem, Without(kGuestSystem, "\"PagingFiles\"=multi:\"c:\\\\pagefile.sys "
                                                                      "1024 4096\",\"d:\\\\pagefile.sys\"\n")}) {
    Build(hive);
    EXPECT_FALSE(RunPlugin("Plugin_IsoConfig_Pagefile", Strings{"pagefile"}));
    auto value = testing::ReadHiveValue(m_, kGuestHive, kSet + "Control\\Session Manager\\Memory Management",
                                        "PagingFiles");
    ASSERT_TRUE(value);
    // Type 7 is REG_MULTI_SZ. The type is checked apart from the data, because the decoder sees
    // only the bytes.
    EXPECT_EQ(value->type, 7u);
    EXPECT_EQ(platform::DecodeMultiSz(value->data), Strings{"?:\\pagefile.sys"});
    ExpectNothingMounted();
  }
}

// In the first half the set exists but its Memory Management key does not, so the plugin fails
// while the hive is mounted and has to release it on the way out.
TEST_F(IsoConfigTest, PagefileFailuresLeaveTheHiveUnmounted) {
  Build("[Select]\n\"Current\"=dword:2\n[ControlSet002\\Control\\Session Manager]\n");
  Error err = RunPlugin("Plugin_IsoConfig_Pagefile", Strings{"pagefile"});
  EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << err.message();
  ExpectNothingMounted();

  // Without the file there is nothing to mount, so this half checks the error code alone.
  std::filesystem::remove(m_.Host(kGuestHive));
  err = RunPlugin("Plugin_IsoConfig_Pagefile", Strings{"pagefile"});
  EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << err.message();
}

// ---- Plugin_IsoConfig_TimezoneClock ----

struct ClockCase {
  const char* label;
  // The string "NULL" means that no zone is asked for; it is an ordinary parameter and not a null
  // pointer.
  const char* city;
  // Only the exact words count: utc stores 1 and localtime 0, while "NULL" and the upper-case UTC
  // leave the value alone.
  const char* clock;
  bool map;        // the city map exists
  int dism_exit;   // DISM's exit code
  // The whole message is compared. Success reads "<nil>", so one field serves both outcomes.
  const char* error;
  uint64_t clock_value;  // RealTimeIsUniversal afterwards (7 before)
  bool dism;             // DISM was started
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.label; }

class TimezoneClock : public IsoConfigTest, public ::testing::WithParamInterface<ClockCase> {};

// The zone comes before the clock. When the city is unknown or DISM fails, the plugin stops there
// and the clock keeps its 7, even if utc was asked for.
TEST_P(TimezoneClock, SetsWhatIsAskedFor) {
  const ClockCase& c = GetParam();
  // Without this file the city lookup finds nothing, which gives the same "invalid city" message
  // as a city missing from the map.
  if (c.map) m_.WriteFile(kCityMap, "[timezone]\r\nParis=Romance Standard Time\r\nBeijing=China Standard Time\r\n");
  if (c.dism_exit != 0)
    testing::ScriptStandin(m_, "dism", nlohmann::json::array({{{"exitCode", c.dism_exit}, {"stderr", "Error: 87"}}}));
  Error err = RunPlugin("Plugin_IsoConfig_TimezoneClock", Strings{"timezone_clock", c.city, c.clock});
  EXPECT_EQ(err.message(), c.error);
  EXPECT_EQ(ClockValue(), c.clock_value);
  EXPECT_EQ(testing::ReadHiveInteger(m_, kGuestHive, "ControlSet001\\Control\\TimeZoneInformation",
                                     "RealTimeIsUniversal"),
            7u)
      << "the decoy set changed";
  auto dism = JournalOf(m_, "dism");
  // Stops the test when the count is wrong, since the next check reads the first entry.
  ASSERT_EQ(dism.size(), c.dism ? 1u : 0u);
  if (c.dism) {
    // These are the arguments as DISM received them. The zone is one argument with its blanks, and
    // the quotes from the script are gone.
    EXPECT_EQ(dism[0].args, (Strings{"/image:c:\\", "/Set-TimeZone:Romance Standard Time"}));
  }
  ExpectNothingMounted();
}

// ZoneAndClock and FailedZoneLeavesTheClock differ only in DISM's exit code: 0 leads to the value
// 1, and 87 leaves 7. UpperCaseUtcChangesNothing and CityNamesAreExact fix that clock words and
// city names are compared with their case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimezoneClock,
    ::testing::Values(ClockCase{"ClockUtcOnly", "NULL", "utc", true, 0, "<nil>", 1, false},
                      ClockCase{"ClockLocalOnly", "NULL", "localtime", false, 0, "<nil>", 0, false},
                      ClockCase{"UpperCaseUtcChangesNothing", "NULL", "UTC", true, 0, "<nil>", 7, false},
                      ClockCase{"NothingAsked", "NULL", "NULL", false, 0, "<nil>", 7, false},
                      ClockCase{"ZoneOnly", "Paris", "NULL", true, 0, "<nil>", 7, true},
                      ClockCase{"ZoneAndClock", "Paris", "utc", true, 0, "<nil>", 1, true},
                      ClockCase{"UnknownCity", "Atlantis", "utc", true, 0, "invalid city Atlantis", 7, false},
                      ClockCase{"CityNamesAreExact", "paris", "utc", true, 0, "invalid city paris", 7, false},
                      ClockCase{"NoCityMap", "Paris", "utc", false, 0, "invalid city Paris", 7, false},
                      ClockCase{"FailedZoneLeavesTheClock", "Paris", "utc", true, 87, "exit status 87", 7, true},
                      ClockCase{"FailedZoneOnly", "Paris", "NULL", true, 87, "exit status 87", 7, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(IsoConfigTest, TimezoneClockLogsDismsOutput) {
  m_.WriteFile(kCityMap, "[timezone]\nParis=Romance Standard Time\n");
  testing::ScriptStandin(m_, "dism", nlohmann::json::array({{{"stdout", "The operation completed successfully."}}}));
  EXPECT_FALSE(RunPlugin("Plugin_IsoConfig_TimezoneClock", Strings{"timezone_clock", "Paris", "NULL"}));
  auto cmd = JournalOf(m_, "cmd");
  ASSERT_EQ(cmd.size(), 1u);
  // The command reaches cmd through its standard input, followed by exit. The zone has blanks, so
  // the script needs the quotes around it.
  EXPECT_EQ(cmd[0].std_in, "dism /image:c:\\ /Set-TimeZone:\"Romance Standard Time\"\nexit\n");
  const std::string log = records_.Text();
  // The record is cut out from its start to the error text that ends it, so the two searches below
  // cannot be satisfied by some other record.
  size_t at = log.find("[info] stdout:");
  ASSERT_NE(at, std::string::npos) << log;
  size_t end = log.find(" err:<nil>\r\n", at);
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_NE(log.substr(at, end - at).find("The operation completed successfully."), std::string::npos) << log;
  EXPECT_NE(log.substr(at, end - at).find(" stderr:"), std::string::npos) << log;
}

// Set 2 has no TimeZoneInformation key, so the clock step fails with the hive mounted. No zone is
// asked for, which keeps DISM out of it.
TEST_F(IsoConfigTest, TimezoneClockFailuresLeaveTheHiveUnmounted) {
  Build("[Select]\n\"Current\"=dword:2\n[ControlSet002\\Control]\n");
  Error err = RunPlugin("Plugin_IsoConfig_TimezoneClock", Strings{"timezone_clock", "NULL", "utc"});
  EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << err.message();
  ExpectNothingMounted();

  std::filesystem::remove(m_.Host(kGuestHive));
  err = RunPlugin("Plugin_IsoConfig_TimezoneClock", Strings{"timezone_clock", "NULL", "localtime"});
  EXPECT_EQ(err.system_code(), win_error::kFileNotFound) << err.message();
}

// Two parameters are too few even though Paris is in the map. The message repeats the parameters
// joined by blanks, and with none nothing follows the colon.
TEST_F(IsoConfigTest, TimezoneClockNeedsCityAndClock) {
  m_.WriteFile(kCityMap, "[timezone]\nParis=Romance Standard Time\n");
  EXPECT_EQ(RunPlugin("Plugin_IsoConfig_TimezoneClock", Strings{"timezone_clock", "Paris"}).message(),
            "Plugin_IsoConfig_TimezoneClock invalid parameter:timezone_clock Paris");
  EXPECT_EQ(RunPlugin("Plugin_IsoConfig_TimezoneClock", std::nullopt).message(),
            "Plugin_IsoConfig_TimezoneClock invalid parameter:");
  // An empty journal shows that the count is checked before any tool starts.
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
  EXPECT_EQ(ClockValue(), 7u);
}

// ---- Plugin_IsoConfig_D2sFix ----

TEST_F(IsoConfigTest, D2sFixRebuildsTheBootEntryFromTheGuestsWindows) {
  EXPECT_FALSE(RunPlugin("Plugin_IsoConfig_D2sFix", Strings{"d2sfix"}));
  auto cmd = JournalOf(m_, "cmd");
  ASSERT_EQ(cmd.size(), 1u);
  // The whole script is compared, blank lines included. The delete comes before bcdboot, which
  // then writes the new entry from the guest's Windows folder.
  EXPECT_EQ(cmd[0].std_in, "\nbcdedit /delete {default}\nbcdboot c:\\windows\n\nexit\n");
  auto bcdedit = JournalOf(m_, "bcdedit");
  auto bcdboot = JournalOf(m_, "bcdboot");
  ASSERT_EQ(bcdedit.size(), 1u);
  ASSERT_EQ(bcdboot.size(), 1u);
  EXPECT_EQ(bcdedit[0].args, (Strings{"/delete", "{default}"}));
  EXPECT_EQ(bcdboot[0].args, (Strings{"c:\\windows"}));
  const std::string log = records_.Text();
  EXPECT_NE(log.find("[info] stdout:"), std::string::npos) << log;
  // Nothing stands between "stderr:" and " err:", so the tools wrote no error text.
  EXPECT_NE(log.find(" stderr: err:<nil>\r\n"), std::string::npos) << log;
}

// Only bcdboot, the last tool of the script, fails. Its exit code must become the plugin's error,
// and its error text must be in the log.
TEST_F(IsoConfigTest, D2sFixFailsWithTheScriptsError) {
  testing::ScriptStandin(
      m_, "bcdboot",
      nlohmann::json::array({{{"exitCode", 1}, {"stderr", "Failure when attempting to copy boot files."}}}));
  EXPECT_EQ(RunPlugin("Plugin_IsoConfig_D2sFix", Strings{"d2sfix"}).message(), "exit status 1");
  const std::string log = records_.Text();
  size_t at = log.find("[info] stdout:");
  ASSERT_NE(at, std::string::npos) << log;
  std::string record = log.substr(at, log.find(" err:exit status 1\r\n", at) - at);
  EXPECT_NE(record.find("stderr:Failure when attempting to copy boot files."), std::string::npos) << log;
  EXPECT_NE(log.find("[error] plugin Plugin_IsoConfig_D2sFix execute failed! exit status 1\r\n"),
            std::string::npos)
      << log;
}

// ---- values that must not reach a command, path or XML ----

const std::string kHostile[] = {
    "a\"b", "a'b", "a;b", "a&b", "a|b", "$(whoami)", "`id`", "%COMPUTERNAME%", "a\r\nb", "a\nb", "a\0b"s,
    "a<b>", "a^b", "..\\x",
};

TEST_F(IsoConfigTest, HostileComputerNamesAreRefusedBeforeAnythingIsWritten) {
  // Beyond 15 bytes a name is cut, so the long hostile ones carry their
  // harm, or consist of digits only, within the first 15 bytes.
  std::vector<std::string> names(std::begin(kHostile), std::end(kHostile));
  // 300 digits are cut to 15 and are still refused, since a name of digits only is invalid.
  // "host_1.example" is judged by its first label, where the underscore is not allowed.
  names.insert(names.end(), {std::string(300, '7'), "<" + std::string(300, 'a'), "", "host_1.example", "a b"});
  const std::string xml = "<ComputerName/>";
  // Both image states are tried, because the name must be refused whichever road would have
  // written it.
  for (const std::string& state : {kComplete, kGeneralized}) {
    m_.WriteFile(kStateIni, state);
    m_.WriteFile(kUnattend, xml);
    for (const std::string& name : names) {
      Error err = RunPlugin("Plugin_IsoConfig_Hostname", Strings{"hostname", name});
      // The message shows the name after shortening, in printable form, so the expected text is
      // built with the same two functions.
      EXPECT_EQ(err.message(),
                "Plugin_IsoConfig_Hostname invalid computer name: " + utils::PrintableValue(ComputerNameOf(name)));
    }
    EXPECT_EQ(m_.ReadFile(kUnattend), xml);
    EXPECT_EQ(HiveNames(), (std::vector<std::optional<std::string>>{"OLD", "OLD", "old", "old"}));
  }
  ExpectNothingMounted();
}

TEST_F(IsoConfigTest, HostileTimeZoneNamesFromTheCityMapReachNoCommand) {
  // An INI value cannot hold a line feed; the other hostile forms can.
  std::vector<std::string> zones;
  // This also drops the form with both carriage return and line feed, so "a\rb" is added below to
  // keep a carriage return in the list.
  for (const std::string& v : kHostile)
    if (v.find('\n') == std::string::npos) zones.push_back(v);
  // The last value would end the quotes that the script puts around the zone and add a second
  // command.
  zones.insert(zones.end(), {"a\rb", std::string(200, 'A'), "Romance Standard Time\" & calc & \""});
  for (const std::string& zone : zones) {
    m_.WriteFile(kCityMap, "[timezone]\nParis=" + zone + "\n");
    // The clock is asked for as well, so the 7 checked at the end shows that a refused zone stops
    // the clock step too.
    Error err = RunPlugin("Plugin_IsoConfig_TimezoneClock", Strings{"timezone_clock", "Paris", "utc"});
    EXPECT_EQ(err.message(), "Plugin_IsoConfig_TimezoneClock invalid time-zone name: " + utils::PrintableValue(zone));
  }
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
  EXPECT_EQ(ClockValue(), 7u);
}

TEST_F(IsoConfigTest, HostileDriveLetterIsRefusedBeforeAnyToolOrWrite) {
  m_.WriteFile(kStateIni, kComplete);
  m_.WriteFile(kCityMap, "[timezone]\nParis=Romance Standard Time\n");
  // Each request is valid and its files exist, so the drive letter is the only thing left to
  // refuse.
  const std::pair<std::string, ParamList> plugins[] = {
      {"Plugin_IsoConfig_Hostname", Strings{"hostname", "web"}},
      {"Plugin_IsoConfig_Pagefile", Strings{"pagefile"}},
      {"Plugin_IsoConfig_TimezoneClock", Strings{"timezone_clock", "Paris", "utc"}},
      {"Plugin_IsoConfig_D2sFix", Strings{"d2sfix"}},
  };
  // Each letter is paired with the form it takes in the message: printable ones stand as they are,
  // and control characters appear as a hexadecimal escape.
  const std::pair<char, const char*> letters[] = {
      {'"', "\""}, {';', ";"}, {'&', "&"}, {'|', "|"}, {'`', "`"}, {'%', "%"}, {'\n', "\\x0A"}, {'\0', "\\x00"},
  };
  for (const auto& [plugin, params] : plugins) {
    for (const auto& [letter, shown] : letters) {
      // Set after Build, which had put 'c' there; the next test's Build restores it. The hive
      // checks below name their drive themselves and do not depend on this value.
      config::globalCfg.GuestSystemDisk = static_cast<uint8_t>(letter);
      EXPECT_EQ(RunPlugin(plugin, params).message(), plugin + " invalid drive letter: " + shown);
    }
  }
  EXPECT_TRUE(testing::ReadJournal(m_).empty());
  EXPECT_EQ(HiveNames()[0], "OLD");
  EXPECT_EQ(ClockValue(), 7u);
}

}  // namespace
}  // namespace brivel::plugin
