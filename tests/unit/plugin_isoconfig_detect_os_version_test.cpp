// Plugin_IsoConfig_DetectOSVersion in an ISO machine: the support line it
// ends with, the fw_cfg driver and the cloud-init suppression marker.
#include "plugin/isoconfig/plugin_isoconfig_detect_os_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/driver_fixture.h"
#include "tests/support/hives.h"
#include "tests/support/standins.h"
#include "tests/unit/driver_child.h"

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildRun;
using testing::InDriverChild;

const std::string kMarker = "C:\\ProgramData\\zorvik\\brivel\\DONOT_RUN_CLOUDINIT_AFTER_REBOOT";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Child: runs the plugin; it ends the process unless it fails.
void RunDetect() {
  Plugin p;
  p.Name = "Plugin_IsoConfig_DetectOSVersion";
  p.Stage = "IsoConfig";
  p.Frequency = "Frequency_FirstStart";
  p.Params = std::vector<std::string>{"detect_os_version"};
  Plugin_IsoConfig_DetectOSVersion plugin(p);
  testing::BeginPluginOutput();
  Error err = plugin.Execute();
  testing::EndPluginOutput();
  testing::RecordLine(err.message());
}

struct DetectMachine {
  testing::TestMachine m;
  testing::DriverRepository repo;

  DetectMachine() {
    testing::MakeIsoDriverMachine(m, testing::kBasicSystemHive);
    testing::ScriptStandin(m, "dism", json::array({{{"argsContain", "/add-driver"}, {"stdout", testing::DismSuccess()}}}));
  }
  ChildRun Run() {
    testing::WriteDriverRepository(m, repo);
    return testing::RunDriverChild(m);
  }
};

TEST(DetectOSVersion, UnsupportedReleaseOnlyReportsIt) {
  if (InDriverChild()) {
    testing::UseIsoGuest();
    config::globalCfg.SupportStandard = false;
    config::globalCfg.ProductName = "Windows Server 2012 R2 Standard";
    RunDetect();
    return;
  }
  DetectMachine d;
  d.m.WriteFile(kMarker, "");
  ChildRun r = d.Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "0:success:not_support_standardized:Windows Server 2012 R2 Standard");
  EXPECT_EQ(r.result, "");
  EXPECT_TRUE(testing::ReadJournal(d.m).empty());
  EXPECT_TRUE(d.m.Exists(kMarker));
}

TEST(DetectOSVersion, SupportedReleaseGetsFwcfgAndLosesTheMarker) {
  if (InDriverChild()) {
    testing::UseIsoGuest();
    RunDetect();
    return;
  }
  DetectMachine d;
  d.m.WriteFile(kMarker, "");
  ChildRun r = d.Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "0:success:support_standardized:Windows Server 2019 Datacenter");
  auto dism = testing::JournalOf(d.m, "dism");
  ASSERT_EQ(dism.size(), 1u);
  EXPECT_EQ(dism[0].args, (std::vector<std::string>{"/image:c:\\", "/add-driver",
                                                    "/driver:X:\\zorvik\\brivel/kvm/win10/amd64/fwcfg.inf",
                                                    "/ForceUnsigned"}));
  EXPECT_FALSE(d.m.Exists(kMarker));
  EXPECT_TRUE(Has(r.log, "[info] dism install fwcfg success\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] DetectOSVersion remove DONOT_RUN_CLOUDINIT_AFTER_REBOOT\r\n")) << r.log;
}

TEST(DetectOSVersion, MarkerThatCannotBeDeletedIsReportedOnly) {
  if (InDriverChild()) {
    testing::UseIsoGuest();
    RunDetect();
    return;
  }
  DetectMachine d;
  d.m.WriteFile(kMarker, "");
  fs::permissions(d.m.Host(kMarker), fs::perms::owner_write, fs::perm_options::remove);  // read-only
  ChildRun r = d.Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "0:success:support_standardized:Windows Server 2019 Datacenter");
  EXPECT_TRUE(d.m.Exists(kMarker));
  EXPECT_TRUE(Has(r.log, "[error] BRIVEL_REPORT_ERROR:Remove err:")) << r.log;
}

TEST(DetectOSVersion, FwcfgComesFromItsOwnFolderWhenKvmHasNone) {
  if (InDriverChild()) {
    testing::UseIsoGuest();
    RunDetect();
    return;
  }
  DetectMachine d;
  d.repo.kvm_fwcfg = false;
  ChildRun r = d.Run();
  EXPECT_EQ(r.out, "0:success:support_standardized:Windows Server 2019 Datacenter");
  auto dism = testing::JournalOf(d.m, "dism");
  ASSERT_EQ(dism.size(), 1u);
  EXPECT_EQ(dism[0].args[2], "/driver:X:\\zorvik\\brivel/fwcfg/win10/amd64/fwcfg.inf");
  EXPECT_FALSE(Has(r.log, "DetectOSVersion remove")) << r.log;
}

TEST(DetectOSVersion, FailedFwcfgInstallPrintsNothingAndKeepsTheMarker) {
  if (InDriverChild()) {
    testing::UseIsoGuest();
    RunDetect();
    return;
  }
  DetectMachine d;
  testing::ScriptStandin(d.m, "dism", json::array({{{"stdout", testing::DismFailure(2, "The system cannot find the file specified.")},
                                                    {"exitCode", 2}}}));
  d.m.WriteFile(kMarker, "");
  ChildRun r = d.Run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.result, "exit status 2\n");
  EXPECT_TRUE(d.m.Exists(kMarker));
  EXPECT_TRUE(Has(r.log, "[info] dism install fwcfg fail script:dism /image:c:\\ /add-driver "
                         "/driver:X:\\zorvik\\brivel/kvm/win10/amd64/fwcfg.inf /ForceUnsigned stdout:"))
      << r.log;
  EXPECT_TRUE(Has(r.log, "Error: 2")) << r.log;
}

}  // namespace
}  // namespace brivel::plugin
