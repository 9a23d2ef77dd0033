// Host-name management in an emulated running guest: the live SYSTEM hive
// holds the names, a loopback service the metadata host name, stand-ins
// journal the restart.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugin/cloud/hostname.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/framework/plugin_factory.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/hives.h"
#include "tests/support/http_server.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

using testing::HttpAnswer;
using testing::HttpServer;
using Names = std::vector<std::optional<std::string>>;

const std::string kUnattend = "C:\\Windows\\Panther\\unattend.xml";
// The i-abc in the name is the instance ID that Build() has the metadata service answer. Change
// both together, or the marker checks look for the wrong file.
const std::string kMarker = kProg + "\\i-abc_HOSTNAME_CONFIGURED";
const std::string kSystem = testing::HivePath('c', "SYSTEM");

// Four values in three keys. The computer names are in upper case and the host names in lower
// case, so a test can tell an untouched value from one rewritten with the same name. The Select
// key is missing here and has to be put in front before the text makes a usable SYSTEM hive.
const std::string kNameKeys =
    "[ControlSet001\\Control\\ComputerName\\ActiveComputerName]\n\"ComputerName\"=\"OLD\"\n"
    "[ControlSet001\\Control\\ComputerName\\ComputerName]\n\"ComputerName\"=\"OLD\"\n"
    "[ControlSet001\\Services\\Tcpip\\Parameters]\n\"Hostname\"=\"old\"\n\"NV Hostname\"=\"old\"\n";

class HostnameTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(kNameKeys); }
  // Sets up the whole guest around the given name keys. SetUp() calls it with the full set; a test
  // that needs other keys calls it again, and the new hive takes the place of the old one.
  void Build(const std::string& name_keys) {
    machine_.AddWindowsTree('c');
    machine_.settings()["agentPath"] = testing::kAgentExe;
    machine_.settings()["timeScale"] = 0;
    // The address and port are read from the running server, so the agent finds this test's own
    // service. localIps has to name a loopback address which that server accepts.
    machine_.settings()["metadataServer"] = server_.address() + ":" + std::to_string(server_.port());
    machine_.settings()["localIps"] = {"127.0.0.2"};
    machine_.WriteFile(testing::kAgentExe, "");
    testing::InstallStandins(machine_, {"cmd.exe", "shutdown.exe"});
    // Current = 1 makes ControlSet001 the active control set, the one kNameKeys and HiveNames()
    // use.
    testing::WriteHive(machine_, kSystem, "[Select]\n\"Current\"=dword:1\n" + name_keys);
    server_.Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-abc"));
    server_.Answer("/latest/meta-data/hostname", HttpAnswer::Ok("web-1"));
    // A child works in the parent's machine, against the parent's server.
    machine_.Activate();
    // Each test has a server of its own. A probe result left from an earlier test could point at
    // one that is gone, so it is dropped here and again in TearDown().
    ForgetMetaserverProbeForTesting();
  }
  void TearDown() override { ForgetMetaserverProbeForTesting(); }

  // ActiveComputerName, ComputerName, Hostname, NV Hostname.
  Names HiveNames() const {
    // A value or key that is not in the hive comes back as nullopt, which keeps "absent" apart
    // from "empty".
    auto get = [&](const std::string& key, const std::string& value) {
      return testing::ReadHiveString(machine_, kSystem, "ControlSet001\\" + key, value);
    };
    return {get("Control\\ComputerName\\ActiveComputerName", "ComputerName"),
            get("Control\\ComputerName\\ComputerName", "ComputerName"), get("Services\\Tcpip\\Parameters", "Hostname"),
            get("Services\\Tcpip\\Parameters", "NV Hostname")};
  }

  // Declared before machine_, so it is built first and destroyed last.
  HttpServer server_;  // on 127.0.0.2
  testing::TestMachine machine_;
};

// One run of the plugin on a fresh hive. The record asks for a restart in every row, so reboot =
// false means that Execute() took the request back.
struct PluginCase {
  std::string given;
  std::string error;  // empty: success
  Names names;        // the four values afterwards
  bool reboot;        // the request after Execute
};

TEST_F(HostnameTest, PluginWritesTheNameForTheNextBoot) {
  const Names old = {"OLD", "OLD", "old", "old"};
  // Names(4, x) is four copies of x. The 16-letter name loses its last letter, since a computer
  // name holds at most 15. "old.example.com" shortens to "old", which equals the stored host name,
  // so even the upper-case "OLD" values stay as they are.
  const PluginCase cases[] = {
      {"new-host", "", Names(4, "new-host"), true},
      {"abcdefghijklmnop", "", Names(4, "abcdefghijklmno"), true},
      {"old", "", old, false},  // already set: nothing written, request withdrawn
      {"web01.example.com", "", Names(4, "web01"), true},
      {"old.example.com", "", old, false},
      // Refused: nothing written, and no restart asked for.
      {"", "hostName is empty", old, false},
      {".example.com", "hostName is empty", old, false},
      {"bad name!", "Plugin_Main_ConfigHostname invalid computer name: bad name!", old, false},
      {"<b>&x", "Plugin_Main_ConfigHostname invalid computer name: <b>&x", old, false},
      {"12345", "Plugin_Main_ConfigHostname invalid computer name: 12345", old, false},
      {"web_01.example.com", "Plugin_Main_ConfigHostname invalid computer name: web_01", old, false},
  };
  for (const auto& c : cases) {
    // An earlier row may have changed the names, so each row starts from the old ones again.
    testing::WriteHive(machine_, kSystem, "[Select]\n\"Current\"=dword:1\n" + kNameKeys);
    Plugin record;
    record.Name = "Plugin_Main_ConfigHostname";
    record.Stage = "Main";
    record.Frequency = "Frequency_FirstStart";
    record.NeedReboot = 1;
    // The parameters are a pair: the word "hostname", then the name to set.
    record.Params = std::vector<std::string>{"hostname", c.given};
    auto plugin = createPlugin(record);
    ASSERT_TRUE(plugin.ok());
    // An Error without a failure reads "<nil>", which lets one comparison serve both outcomes.
    EXPECT_EQ(plugin.value()->Execute().message(), c.error.empty() ? "<nil>" : c.error) << c.given;
    EXPECT_EQ(HiveNames(), c.names) << c.given;
    EXPECT_EQ(plugin.value()->RebootRequired(), c.reboot) << c.given;
  }
}

// A DNS name gives its first label, which is then cut and checked; the
// refusals carry error 87, which keeps them from retries and restarts.
// A refused name is reported in the log, hence a machine.
TEST_F(HostnameTest, FirstLabelThenCutThenCheck) {
  struct Case {
    std::string given;
    std::string name;   // ComputerNameOf
    std::string error;  // of CheckedHostname; empty: accepted as `name`
  };
  // Only the first label counts: "web01.bad name!.x" passes although its second label would be
  // refused. The 17-letter label is cut to 15 and ends in "o". In the last row the stray bytes
  // must appear in the message unchanged; the "(" there also ends the \xc3 escape, as it is no
  // hexadecimal digit.
  const Case cases[] = {
      {"web01", "web01", ""},
      {"web01.example.com", "web01", ""},
      {"web01.", "web01", ""},
      {"web01.bad name!.x", "web01", ""},
      {"abcdefghijklmnopq.example.com", "abcdefghijklmno", ""},
      {"", "", "hostName is empty"},
      {".example.com", "", "hostName is empty"},
      {"web_01.example.com", "web_01", "h invalid computer name: web_01"},
      {"12345.example.com", "12345", "h invalid computer name: 12345"},
      {"h\xff\xfe\xc3(x", "h\xff\xfe\xc3(x", "h invalid computer name: h\xff\xfe\xc3(x"},
  };
  for (const Case& c : cases) {
    // ComputerNameOf() only takes the label and cuts it. It returns "web_01" without complaint;
    // the refusal comes from CheckedHostname().
    EXPECT_EQ(ComputerNameOf(c.given), c.name) << c.given;
    // The first argument is the prefix of the refusal, hence "h invalid computer name".
    auto checked = CheckedHostname("h", c.given);
    if (c.error.empty()) {
      ASSERT_TRUE(checked.ok()) << c.given << ": " << checked.error().message();
      EXPECT_EQ(checked.value(), c.name);
    } else {
      ASSERT_FALSE(checked.ok()) << c.given;
      EXPECT_EQ(checked.error().message(), c.error);
      EXPECT_EQ(checked.error().system_code(), 87u) << c.given;
    }
  }
}

TEST_F(HostnameTest, PluginSkipsAKeyThatIsNotThere) {
  // The ActiveComputerName key is left out, and so is the NV Hostname value. The key must not be
  // created, but a value missing from an existing key is: the result is nullopt and then three
  // times the new name.
  Build("[ControlSet001\\Control\\ComputerName\\ComputerName]\n\"ComputerName\"=\"OLD\"\n"
        "[ControlSet001\\Services\\Tcpip\\Parameters]\n\"Hostname\"=\"old\"\n");
  EXPECT_FALSE(ExecutePlugin("Plugin_Main_ConfigHostname", kFrequencyFirstStart, 1, 0,
                             std::vector<std::string>{"hostname", "web-1"}));
  EXPECT_EQ(HiveNames(), (Names{std::nullopt, "web-1", "web-1", "web-1"}));
  // The restart is still asked for, although one of the keys was skipped.
  EXPECT_TRUE(NeedReoot);
}

// The three empty spellings, self-closed or as a pair and in either case, are all filled and come
// out as ComputerName. The element that already holds "keep" is not touched.
TEST_F(HostnameTest, AnswerFileGetsTheNameInEveryEmptyElementOnly) {
  machine_.WriteFile(kUnattend,
                     "<a><ComputerName>keep</ComputerName><computername/>"
                     "<computername></computername><ComputerName/></a>");
  EXPECT_FALSE(modifyHostnameInUnattendFile("web-1"));
  EXPECT_EQ(machine_.ReadFile(kUnattend),
            "<a><ComputerName>keep</ComputerName><ComputerName>web-1</ComputerName>"
            "<ComputerName>web-1</ComputerName><ComputerName>web-1</ComputerName></a>");

  const std::string before = "<a><ComputerName/></a>";
  machine_.WriteFile(kUnattend, before);
  // The first two would put markup into the XML; the other two are an empty name and one with a
  // space. The file must be byte for byte the same after each refusal.
  for (const char* bad : {"a<b>", "x&y", "", "a b"}) {
    EXPECT_TRUE(modifyHostnameInUnattendFile(bad)) << bad;
    EXPECT_EQ(machine_.ReadFile(kUnattend), before) << bad;
  }
}

TEST_F(HostnameTest, SysprepPutsTheMetadataNameIntoTheAnswerFile) {
  // No answer file yet: the read error goes back, for a retry.
  Error missing = TrySetHostnameOnSysprep();
  EXPECT_TRUE(missing);
  // Windows error 2 is a missing file and 3 a missing directory. Either is right here, since the
  // test has written nothing below Panther.
  EXPECT_TRUE(missing.system_code() == 2 || missing.system_code() == 3) << missing.message();

  machine_.WriteFile(kUnattend, "<x><ComputerName/></x>");
  EXPECT_FALSE(TrySetHostnameOnSysprep());
  EXPECT_EQ(machine_.ReadFile(kUnattend), "<x><ComputerName>web-1</ComputerName></x>");

  // A metadata name that is no computer name never reaches the file.
  machine_.WriteFile(kUnattend, "<x><ComputerName/></x>");
  server_.Answer("/latest/meta-data/hostname", HttpAnswer::Ok("web</x>"));
  EXPECT_TRUE(TrySetHostnameOnSysprep());
  EXPECT_EQ(machine_.ReadFile(kUnattend), "<x><ComputerName/></x>");

  // Same name: nothing to do.
  server_.Answer("/latest/meta-data/hostname", HttpAnswer::Ok("old"));
  // "old" is already the host name in the hive, so this succeeds and leaves the empty element
  // empty.
  EXPECT_FALSE(TrySetHostnameOnSysprep());
  EXPECT_EQ(machine_.ReadFile(kUnattend), "<x><ComputerName/></x>");

  // With the host-name plugin disabled the function returns before it asks the metadata service,
  // which the unchanged request count proves.
  CustomizedConfigs.DisabledPlugins = {"Plugin_Main_ConfigHostname"};
  const size_t asked = server_.Requests().size();
  EXPECT_FALSE(TrySetHostnameOnSysprep());
  EXPECT_EQ(server_.Requests().size(), asked);
}

// First start with a differing name: the marker is set, the name written and
// the machine restarted, asking the caller to end the process. The next
// start, the name still differing, removes the marker and goes on without a
// restart.
TEST_F(HostnameTest, StartCheckRestartsOnceForADifferingName) {
  // The true result is not a failure here: it is the signal for the caller to stop, while marker,
  // names and restart are all checked as done.
  EXPECT_TRUE(ModifyHostnameOnStart());
  EXPECT_TRUE(machine_.Exists(kMarker));
  EXPECT_EQ(HiveNames(), Names(4, "web-1"));
  auto shutdown = testing::JournalOf(machine_, "shutdown");
  ASSERT_EQ(shutdown.size(), 1u);
  // Close applications by force, restart, and wait zero seconds.
  EXPECT_EQ(shutdown[0].args, (std::vector<std::string>{"-f", "-r", "-t", "0"}));
  const auto infos = testing::LogMessages(machine_, "info");
  EXPECT_NE(std::find(infos.begin(), infos.end(), "restarting......"), infos.end());

  // Another name makes the difference certain. The marker from the first start is what prevents a
  // second restart, so a name that can't be made to stick does not send the machine into a restart
  // loop. The hive keeps web-1.
  server_.Answer("/latest/meta-data/hostname", HttpAnswer::Ok("web-2"));
  EXPECT_FALSE(ModifyHostnameOnStart());
  EXPECT_FALSE(machine_.Exists(kMarker));
  EXPECT_EQ(HiveNames(), Names(4, "web-1"));
  // The journal still holds the first call, so a count of one means that no second call was made.
  EXPECT_EQ(testing::JournalOf(machine_, "shutdown").size(), 1u);
  const auto later = testing::LogMessages(machine_, "info");
  EXPECT_EQ(later.back(), "has already set hostname skip");
}

// The service gives 16 letters and the hive holds the first 15. Compared uncut they would differ
// and cause a needless restart; cut, they are equal.
TEST_F(HostnameTest, StartCheckLeavesAnEqualOrLongerStoredNameAlone) {
  // The metadata name cut to 15 bytes is what the registry holds.
  testing::WriteHive(machine_, kSystem,
                     "[Select]\n\"Current\"=dword:1\n[ControlSet001\\Services\\Tcpip\\Parameters]\n"
                     "\"Hostname\"=\"abcdefghijklmno\"\n");
  server_.Answer("/latest/meta-data/hostname", HttpAnswer::Ok("abcdefghijklmnop"));
  EXPECT_FALSE(ModifyHostnameOnStart());
  EXPECT_FALSE(machine_.Exists(kMarker));
  EXPECT_TRUE(testing::JournalOf(machine_, "shutdown").empty());

  // Now the name really differs, but the disabled plugin also switches off the check at start.
  CustomizedConfigs.DisabledPlugins = {"Plugin_Main_ConfigHostname"};
  server_.Answer("/latest/meta-data/hostname", HttpAnswer::Ok("web-9"));
  EXPECT_FALSE(ModifyHostnameOnStart());
  EXPECT_FALSE(machine_.Exists(kMarker));
  EXPECT_TRUE(testing::JournalOf(machine_, "shutdown").empty());
}

TEST_F(HostnameTest, MarkerStates) {
  auto none = isHostnameConfigured("i-abc");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  ASSERT_FALSE(setHostnameConfigured("i-abc"));
  EXPECT_TRUE(isHostnameConfigured("i-abc").value());
  ASSERT_FALSE(clearHostnameConfigured("i-abc"));
  EXPECT_FALSE(isHostnameConfigured("i-abc").value());
  // The instance ID becomes part of a file name, so one with backslashes and ".." would lead out
  // of the marker's directory. It must give an error.
  EXPECT_TRUE(setHostnameConfigured("..\\..\\x"));
}

}  // namespace
}  // namespace brivel::plugin
