// Plugin_IsoConfig_DetectOSVersion in an ISO machine: the support line it
// answers with, the fw_cfg driver and the cloud-init suppression marker.
#include "plugin/isoconfig/plugin_isoconfig_detect_os_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/driver_run.h"
#include "tests/support/hives.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tests plant this file before a run. Whether it is still there afterwards shows if the plugin
// got as far as removing it.
const std::string kMarker = kProg + "\\DONOT_RUN_CLOUDINIT_AFTER_REBOOT";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the plugin.
void RunDetect(testing::DriverRun& run) {
  // The record is filled in by hand and the plugin class constructed directly, so neither the
  // factory nor CheckParams takes part in these cases.
  Plugin p;
  p.Name = "Plugin_IsoConfig_DetectOSVersion";
  p.Stage = "IsoConfig";
  p.Frequency = "Frequency_FirstStart";
  p.Params = std::vector<std::string>{"detect_os_version"};
  Plugin_IsoConfig_DetectOSVersion plugin(p);
  Error err = plugin.Execute();
  // The answer line is read after Execute and copied into the run, because the plugin object ends
  // with this function.
  run.line = plugin.ResultLine();
  run.Record(err.message());
}

// The repository is just a description until Run writes it to the machine. A test can therefore
// change `repo` between construction and Run, as the kvm_fwcfg case does.
struct DetectMachine {
  testing::TestMachine m;
  testing::DriverRepository repo;

  DetectMachine() {
    testing::MakeIsoDriverMachine(m, testing::kBasicSystemHive);
    testing::ScriptStandin(m, "dism", json::array({{{"argsContain", "/add-driver"}, {"stdout", testing::DismSuccess()}}}));
  }
  testing::DriverRun Run(const std::function<void(testing::DriverRun&)>& body) {
    testing::WriteDriverRepository(m, repo);
    return testing::RunDriverCase(m, body);
  }
};

// An unsupported release is still a success: the line carries the product name as configured. The
// empty journal shows that DISM never started, and the planted marker must survive.
TEST(DetectOSVersion, UnsupportedReleaseOnlyReportsIt) {
  DetectMachine d;
  d.m.WriteFile(kMarker, "");
  testing::DriverRun r = d.Run([&](testing::DriverRun& run) {
    config::globalCfg.SupportStandard = false;
    config::globalCfg.ProductName = "Windows Server 2012 R2 Standard";
    RunDetect(run);
  });
  EXPECT_EQ(r.line, "success:not_support_standardized:Windows Server 2012 R2 Standard");
  EXPECT_EQ(r.result, "<nil>\n");
  EXPECT_TRUE(testing::ReadJournal(d.m).empty());
  EXPECT_TRUE(d.m.Exists(kMarker));
}

TEST(DetectOSVersion, SupportedReleaseGetsFwcfgAndLosesTheMarker) {
  DetectMachine d;
  d.m.WriteFile(kMarker, "");
  testing::DriverRun r = d.Run([&](testing::DriverRun& run) {
    RunDetect(run);
  });
  EXPECT_EQ(r.line, "success:support_standardized:Windows Server 2019 Datacenter");
  auto dism = testing::JournalOf(d.m, "dism");
  ASSERT_EQ(dism.size(), 1u);
  // The vector is compared as a whole, so argument order and the mixed separators count. The call
  // names a single .inf file and therefore has no /Recurse.
  EXPECT_EQ(dism[0].args, (std::vector<std::string>{"/image:c:\\", "/add-driver",
                                                    "/driver:X:\\zorvik\\brivel/kvm/win10/amd64/fwcfg.inf",
                                                    "/ForceUnsigned"}));
  EXPECT_FALSE(d.m.Exists(kMarker));
  EXPECT_TRUE(Has(r.log, "[info] dism install fwcfg success\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] DetectOSVersion remove DONOT_RUN_CLOUDINIT_AFTER_REBOOT\r\n")) << r.log;
}

TEST(DetectOSVersion, MarkerThatCannotBeDeletedIsReportedOnly) {
  DetectMachine d;
  d.m.WriteFile(kMarker, "");
  // The marker exists but cannot be deleted. The driver is in by then, so the answer stays the
  // supported line and the failure shows up in the log.
  fs::permissions(d.m.Host(kMarker), fs::perms::owner_write, fs::perm_options::remove);  // read-only
  testing::DriverRun r = d.Run([&](testing::DriverRun& run) {
    RunDetect(run);
  });
  EXPECT_EQ(r.line, "success:support_standardized:Windows Server 2019 Datacenter");
  EXPECT_TRUE(d.m.Exists(kMarker));
  EXPECT_TRUE(Has(r.log, "[error] BRIVEL_REPORT_ERROR:Remove err:")) << r.log;
}

TEST(DetectOSVersion, FwcfgComesFromItsOwnFolderWhenKvmHasNone) {
  DetectMachine d;
  // With no fwcfg in the kvm package, the path must change from brivel/kvm/win10/amd64 to
  // brivel/fwcfg/win10/amd64.
  d.repo.kvm_fwcfg = false;
  testing::DriverRun r = d.Run([&](testing::DriverRun& run) {
    RunDetect(run);
  });
  EXPECT_EQ(r.line, "success:support_standardized:Windows Server 2019 Datacenter");
  auto dism = testing::JournalOf(d.m, "dism");
  ASSERT_EQ(dism.size(), 1u);
  EXPECT_EQ(dism[0].args[2], "/driver:X:\\zorvik\\brivel/fwcfg/win10/amd64/fwcfg.inf");
  // No marker was planted here, so no removal may be logged.
  EXPECT_FALSE(Has(r.log, "DetectOSVersion remove")) << r.log;
}

TEST(DetectOSVersion, FailedFwcfgInstallPrintsNothingAndKeepsTheMarker) {
  DetectMachine d;
  // This entry has no argsContain, so it is not tied to particular arguments. Its exit code 2
  // comes back as the error "exit status 2".
  testing::ScriptStandin(d.m, "dism", json::array({{{"stdout", testing::DismFailure(2, "The system cannot find the file specified.")},
                                                    {"exitCode", 2}}}));
  d.m.WriteFile(kMarker, "");
  testing::DriverRun r = d.Run([&](testing::DriverRun& run) {
    RunDetect(run);
  });
  // The answer line stays empty and the marker stays in place, so both the answer and the removal
  // have to come after a successful install.
  EXPECT_EQ(r.line, "");
  EXPECT_EQ(r.result, "exit status 2\n");
  EXPECT_TRUE(d.m.Exists(kMarker));
  EXPECT_TRUE(Has(r.log, "[info] dism install fwcfg fail script:dism /image:c:\\ /add-driver "
                         "/driver:X:\\zorvik\\brivel/kvm/win10/amd64/fwcfg.inf /ForceUnsigned stdout:"))
      << r.log;
  EXPECT_TRUE(Has(r.log, "Error: 2")) << r.log;
}

}  // namespace
}  // namespace brivel::plugin
