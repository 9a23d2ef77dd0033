// The ISO-mode calls that edit a guest's SYSTEM hive, on a hive Windows
// wrote itself: the values land in the control set Select\Current names, read
// back by hivex's own tool, and nothing else in the hive changes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>

#include "tests/support/driver_fixture.h"
#include "tests/support/hives.h"
#include "tests/support/iso_machine.h"
#include "tests/support/paths.h"
#include "tests/support/real_hives.h"
#include "tests/support/standins.h"

using brivel::testing::kIsoServiceImage;

namespace brivel::testing {
namespace {

const std::vector<std::string> kTools = {"cmd.exe", "dism.exe", "bcdedit.exe", "bcdboot.exe"};

// A guest whose SYSTEM hive is the real clean one, with what the calls need
// beside it: a finished setup, the driver repository, journaling tools.
struct RealGuest {
  explicit RealGuest(bool stage_done) : iso(BRIVEL_AGENT_BINARY, Options(stage_done)) {
    UnpackRealHive(iso.machine(), "SYSTEM", iso.GuestSystemHive());
    InstallStandins(iso.machine(), kTools, 'x');
    WriteDriverRepository(iso.machine(), DriverRepository{});
    iso.machine().WriteFile("C:\\Windows\\Setup\\State\\State.ini", "[State]\nImageState=IMAGE_STATE_COMPLETE\n");
  }
  static IsoMachine::Options Options(bool stage_done) {
    IsoMachine::Options o;
    o.iso_init_done = stage_done;
    return o;
  }
  std::optional<std::string> Get(const std::string& key, const std::string& name) {
    return HivexGet(iso.machine(), iso.GuestSystemHive(), key, name);
  }
  IsoMachine iso;
};

// "+value <key>|<name>" for each name, keys and names in lower case.
std::set<std::string> Added(const std::string& key, const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert("+value " + key + "|" + n);
  return out;
}

std::set<std::string> Changed(const std::string& key, const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) {
    out.insert("+value " + key + "|" + n);
    out.insert("-value " + key + "|" + n);
  }
  return out;
}

std::set<std::string> Join(std::initializer_list<std::set<std::string>> parts) {
  std::set<std::string> out;
  for (const auto& p : parts) out.insert(p.begin(), p.end());
  return out;
}

TEST(IsoRealHive, CallsWriteTheirValuesInTheCurrentControlSetAndNothingElse) {
  struct Case {
    const char* what;
    bool stage_done;
    std::vector<std::string> args;
    // From the current control set's lower-case path.
    std::function<std::set<std::string>(const std::string&)> changes;
    // hivexget key below the control set, value name, expected output.
    std::vector<std::array<std::string, 3>> values;
    std::string out;
  };
  const std::vector<std::string> kService = {"errorcontrol", "start", "displayname", "imagepath", "type"};
  std::vector<std::string> own_process = kService;
  own_process.push_back("objectname");
  const std::string update = "W3siaW5zdGFsbFR5cGUiOiJ1cGdyYWRlIiwibmFtZSI6Im52bWUifV0=";  // upgrade nvme
  const Case cases[] = {
      {"initialize",
       false,
       {"initialize", "windowsxxx", "hvm"},
       [&](const std::string& cs) {
         return Join({{"+key " + cs + "\\services\\brivel", "+key " + cs + "\\services\\stornvme",
                       "+key " + cs + "\\services\\stornvme\\parameters", "+key " + cs + "\\services\\zorwinutildrv"},
                      Added(cs + "\\services\\brivel", own_process),
                      Added(cs + "\\services\\stornvme\\parameters", {"iotimeoutvalue"}),
                      Added(cs + "\\services\\zorwinutildrv", kService)});
       },
       {{"Services\\brivel", "ImagePath", kIsoServiceImage},
        {"Services\\brivel", "start", "2"},
        {"Services\\brivel", "type", "16"},
        {"Services\\stornvme\\Parameters", "IoTimeoutValue", "65535"},
        {"Services\\ZorWinUtilDrv", "ImagePath", "\\??\\C:\\Windows\\System32\\drivers\\ZorWinUtilDrv.sys"},
        {"Services\\ZorWinUtilDrv", "type", "1"}},
       "0:success"},
      {"hostname",
       true,
       {"config", "windowsXXX", "hostname", "web-01"},
       [](const std::string& cs) {
         return Join({Changed(cs + "\\control\\computername\\computername", {"computername"}),
                      Changed(cs + "\\services\\tcpip\\parameters", {"hostname", "nv hostname"})});
       },
       {{"Control\\ComputerName\\ComputerName", "ComputerName", "web-01"},
        {"Services\\Tcpip\\Parameters", "Hostname", "web-01"},
        {"Services\\Tcpip\\Parameters", "NV Hostname", "web-01"}},
       "0:success"},
      {"timezone_clock",
       true,
       {"config", "windowsXXX", "timezone_clock", "NULL", "utc"},
       [](const std::string& cs) { return Added(cs + "\\control\\timezoneinformation", {"realtimeisuniversal"}); },
       {{"Control\\TimeZoneInformation", "RealTimeIsUniversal", "1"}},
       ""},
      // This Windows already had the system-managed page file: the hive reads
      // the same afterwards (hivexget ends a string list with an empty line).
      {"pagefile",
       true,
       {"config", "windowsXXX", "pagefile"},
       [](const std::string&) { return std::set<std::string>{}; },
       {{"Control\\Session Manager\\Memory Management", "PagingFiles", "?:\\pagefile.sys\n"}},
       ""},
      // This guest has no NVMe controller: the upgrade reads the hive and
      // leaves it as it was.
      {"install_os_drivers",
       true,
       {"config", "windowsXXX", "install_os_drivers", update},
       [](const std::string&) { return std::set<std::string>{}; },
       {},
       "0:success [{\"originVersion\":\"0.0.0.0\",\"currentVersion\":\"0.0.0.0\",\"name\":\"virtio\"},"
       "{\"originVersion\":\"0.0.0.0\",\"currentVersion\":\"0.0.0.0\",\"name\":\"nvme\"}]"},
  };
  std::optional<HiveSnapshot> before;  // the same file for every case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealGuest g(c.stage_done);
    auto current = g.Get("Select", "Current");
    ASSERT_TRUE(current.has_value());
    char name[32];
    std::snprintf(name, sizeof(name), "ControlSet%03d", std::stoi(*current));
    const std::string cs = name;
    std::string lower_cs = cs;
    for (char& ch : lower_cs) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!before) before = SnapshotHive(g.iso.machine(), g.iso.GuestSystemHive());

    AgentResult r = g.iso.Run(c.args);
    EXPECT_EQ(r.std_out, c.out) << g.iso.Log();
    EXPECT_EQ(r.exit_code, 0);
    for (const auto& [key, value, want] : c.values)
      EXPECT_EQ(g.Get(cs + "\\" + key, value), want) << key << " " << value;
    EXPECT_EQ(HiveChanges(*before, SnapshotHive(g.iso.machine(), g.iso.GuestSystemHive())), c.changes(lower_cs));
  }
}

}  // namespace
}  // namespace brivel::testing
