// ISO-mode calls that cannot do what they were asked: a hive that cannot be
// written back, a refused value, a damaged hive. None is answered as success:
// each ends with its exit line and a non-zero code, and leaves the guest,
// its queue and the environment's marker as they were.
#include <gtest/gtest.h>

#include "tests/support/driver_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hives.h"
#include "tests/support/iso_machine.h"
#include "tests/support/real_hives.h"
#include "tests/support/standins.h"

namespace brivel::testing {
namespace {

const std::vector<std::string> kTools = {"cmd.exe", "dism.exe"};
const std::string kQueue = "GSHELL_Main";
// The hive write past the file size limit (EFBIG): ERROR_REGISTRY_IO_FAILED.
constexpr int kHiveWriteFailed = 1016;
constexpr int kInvalidParameter = 87;
constexpr int kRegistryCorrupt = 1009;

IsoMachine::Options StageDone(bool done) {
  IsoMachine::Options o;
  o.iso_init_done = done;
  return o;
}

// The guest the calls need: a finished setup, the driver repository and
// journaling tools.
void PrepareGuest(IsoMachine& iso) {
  InstallStandins(iso.machine(), kTools, 'x');
  WriteDriverRepository(iso.machine(), DriverRepository{});
  iso.machine().WriteFile("C:\\Windows\\Setup\\State\\State.ini", "[State]\nImageState=IMAGE_STATE_COMPLETE\n");
}

// "<code>:failed" and the code's low 8 bits as the exit status.
void ExpectFailedWith(const AgentResult& r, int code, const std::string& what) {
  EXPECT_EQ(r.std_out, std::to_string(code) + ":failed") << what;
  EXPECT_EQ(r.exit_code, code & 0xff) << what;
}

// The guest's SYSTEM hive is rewritten whole at the unmount; a disk that
// cannot take it must fail the call, not report a change that never reached
// the file.
TEST(IsoFailedCalls, AHiveThatCannotBeWrittenBackFailsTheCall) {
  struct Case {
    bool stage_done;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {false, {"initialize", "windowsxxx", "hvm"}},
      {true, {"config", "windowsXXX", "hostname", "web-01"}},
      {true, {"config", "windowsXXX", "pagefile"}},
      {true, {"config", "windowsXXX", "timezone_clock", "NULL", "utc"}},
  };
  for (const auto& c : cases) {
    const std::string what = c.args[0] == "config" ? c.args[2] : c.args[0];
    SCOPED_TRACE(what);
    IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone(c.stage_done));
    PrepareGuest(iso);
    UnpackRealHive(iso.machine(), "SYSTEM", iso.GuestSystemHive());
    const std::string hive = iso.machine().ReadFile(iso.GuestSystemHive());
    AgentResult r;
    {
      FileSizeLimit full(1024 * 1024);  // room for everything but the 12 MB hive
      r = iso.Run(c.args);
    }
    ExpectFailedWith(r, kHiveWriteFailed, what);
    EXPECT_TRUE(iso.machine().ReadFile(iso.GuestSystemHive()) == hive) << "the hive changed";
    EXPECT_EQ(iso.IsoInitDone(), c.stage_done);
    EXPECT_FALSE(iso.machine().Exists(iso.GuestFile(kQueue)));
    EXPECT_NE(iso.Log().find("[error] "), std::string::npos) << iso.Log();
  }
}

// A value the agent refuses is a failed call: nothing is queued and nothing
// runs.
TEST(IsoFailedCalls, RefusedValuesFailTheCallWithInvalidParameter) {
  // Base64 of [{"installType":"rollback","name":"virtio","version":"abc"}]
  // and of the same with the version "".
  const std::string rollback_abc = "W3siaW5zdGFsbFR5cGUiOiJyb2xsYmFjayIsIm5hbWUiOiJ2aXJ0aW8iLCJ2ZXJzaW9uIjoiYWJjIn1d";
  const std::string rollback_empty = "W3siaW5zdGFsbFR5cGUiOiJyb2xsYmFjayIsIm5hbWUiOiJ2aXJ0aW8iLCJ2ZXJzaW9uIjoiIn1d";
  const std::vector<std::string> cases[] = {
      {"install_os_drivers", rollback_abc},
      {"install_os_drivers", rollback_empty},
      {"hostname", "web_01"},
      {"hostname", "12345"},
  };
  for (const auto& command : cases) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone(true));
    PrepareGuest(iso);
    const std::string hive = DumpHive(iso.machine(), iso.GuestSystemHive());
    ExpectFailedWith(iso.Config(command), kInvalidParameter, command[0]);
    EXPECT_FALSE(iso.machine().Exists(iso.GuestFile(kQueue)));
    EXPECT_EQ(DumpHive(iso.machine(), iso.GuestSystemHive()), hive);
    EXPECT_TRUE(JournalOf(iso.machine(), "dism").empty());
    EXPECT_NE(iso.Log().find(" invalid "), std::string::npos) << iso.Log();
  }
}

// A damaged SYSTEM hive fails every call that needs it, the first and every
// later one, with the hive's own error.
TEST(IsoFailedCalls, ADamagedHiveFailsEveryCallThatNeedsIt) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone(false));
  PrepareGuest(iso);
  WriteGuestDrivers(iso.machine(), 'c', {{"zornvme", "1.2.0.300"}});
  const std::string damaged = "regf" + std::string(5000, '\x7f');
  iso.machine().WriteFile(iso.GuestSystemHive(), damaged);

  ExpectFailedWith(iso.Run({"initialize", "windowsxxx", "hvm"}), kRegistryCorrupt, "first initialize");
  EXPECT_FALSE(iso.IsoInitDone());

  // The stage ran before the hive was damaged: the calls reach their own use
  // of it.
  iso.SetIsoInitDone(true);
  // [{"installType":"rollback","name":"nvme","version":"0"}]: back to the
  // in-box driver, which asks the hive whether the maker's driver is bound.
  const std::string inbox_rollback = "W3siaW5zdGFsbFR5cGUiOiJyb2xsYmFjayIsIm5hbWUiOiJudm1lIiwidmVyc2lvbiI6IjAifV0=";
  const std::vector<std::vector<std::string>> calls = {
      {"initialize", "windowsxxx", "hvm"},
      {"config", "windowsXXX", "hostname", "web-01"},
      {"config", "windowsXXX", "update_driver"},
      {"config", "windowsXXX", "pagefile"},
      {"config", "windowsXXX", "timezone_clock", "NULL", "localtime"},
      {"config", "windowsXXX", "install_os_drivers", inbox_rollback},
      {"initialize", "windowsxxx", "hvm"},
  };
  for (const auto& args : calls) {
    const std::string what = args[0] == "config" ? args[2] : args[0];
    ExpectFailedWith(iso.Run(args), kRegistryCorrupt, what);
  }
  EXPECT_FALSE(iso.machine().Exists(iso.GuestFile(kQueue)));
  EXPECT_TRUE(iso.machine().ReadFile(iso.GuestSystemHive()) == damaged);
}

}  // namespace
}  // namespace brivel::testing
