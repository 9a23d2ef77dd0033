// Plugin_IsoConfig_InstallDriver in an ISO machine: which virtio drivers it
// installs, with which DISM call, what it leaves alone, and the utility
// driver it registers offline.
#include "plugin/isoconfig/plugin_isoconfig_install_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/driver_run.h"
#include "tests/support/hives.h"
#include "tests/support/standins.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::string_literals::operator""s;

// The platform is at index 3, which the qet test replaces. The force test appends a fifth value.
const std::vector<std::string> kInitialize = {"X:\\zorvik\\brivel\\brivel_new.exe", "initialize", "windowsxxx", "hvm"};
// The program directory has backslashes and the part the plugin appends has forward slashes. The
// tests compare the text exactly, so the mixture must be kept.
const std::string kKvmDir = "X:\\zorvik\\brivel/kvm/win10/amd64";
// The drive letter is a capital here, while the plugin's own commands and log lines are expected
// with a small "c:". These constants serve for looking at files in the machine, not for comparing
// command lines, apart from the path in signtool's scripted output.
const std::string kViostor = "C:\\Windows\\System32\\drivers\\viostor.sys";
const std::string kUtilTarget = "C:\\Windows\\System32\\drivers\\ZorWinUtilDrv.sys";
// The guest's SYSTEM hive is read as a file, where the CurrentControlSet link of a running system
// does not exist, so the control set is named by its number.
const std::string kServiceKey = "ControlSet001\\services\\ZorWinUtilDrv";

// `params` is taken by value, so the shared kInitialize stays unchanged when a case appends to it.
std::vector<std::string> With(std::vector<std::string> params, const std::vector<std::string>& more) {
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

Plugin InstallRecord(const std::vector<std::string>& params) {
  Plugin p;
  p.Name = "Plugin_IsoConfig_InstallDriver";
  p.Stage = "IsoConfig";
  p.Frequency = "Frequency_FirstStart";
  p.Params = params;
  return p;
}

// Runs the plugin and records its result.
void RunInstall(testing::DriverRun& run, const std::vector<std::string>& params) {
  // Execute is called without CheckParams, so a refusal seen in these tests comes from Execute
  // itself.
  Plugin_IsoConfig_InstallDriver plugin(InstallRecord(params));
  run.Record(plugin.Execute().message());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The complete argument list in the order expected. /Recurse is there because `driver` is a folder
// and DISM has to look for the .inf files below it.
std::vector<std::string> DismArgs(const std::string& driver) {
  return {"/image:c:\\", "/add-driver", "/driver:" + driver, "/Recurse", "/ForceUnsigned"};
}

// An ISO machine whose DISM succeeds. The repository is written when the
// case runs, so a case can change it first.
struct IsoMachine {
  testing::TestMachine m;
  testing::DriverRepository repo;

  IsoMachine() {
    testing::MakeIsoDriverMachine(m, testing::kBasicSystemHive);
    testing::ScriptStandin(m, "dism", json::array({{{"argsContain", "/add-driver"}, {"stdout", testing::DismSuccess()}}}));
  }
  testing::DriverRun Run(const std::function<void(testing::DriverRun&)>& body) {
    // Writing the repository this late lets changes to `repo` take effect. It also means that
    // Repo() has nothing to read before Run was called.
    testing::WriteDriverRepository(m, repo);
    return testing::RunDriverCase(m, body);
  }
  std::vector<testing::JournalEntry> Dism() const { return testing::JournalOf(m, "dism"); }
  // Reads a package file back through the same driver_dir and arch the repository was written
  // with, so a copy in the guest can be compared byte for byte with its source.
  std::string Repo(const std::string& package, const std::string& file) const {
    return m.ReadFile(std::string(testing::kIsoProgramDir) + "\\" + package + "\\" + repo.driver_dir + "\\" +
                      repo.arch + "\\" + file);
  }
  std::string Guest(const std::string& file) const { return m.ReadFile(testing::GuestDriverPath('c', file)); }
};

TEST(InstallDriver, GuestWithThePackageVersionIsLeftAlone) {
  IsoMachine iso;
  // The guest gets the very versions of the kvm package, so every comparison comes out equal and
  // DISM must not start.
  testing::WriteGuestVirtio(iso.m, 'c', iso.repo.kvm);
  testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
    RunInstall(run, kInitialize);
  });
  EXPECT_EQ(r.result, "<nil>\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(iso.Dism().empty());
  // The versions are printed at the end even when the installation is skipped, which is why the
  // "version of" records are expected here as well.
  for (const char* record : {
           "[info] Plugin_IsoConfig_InstallDriver Executing\r\n",
           "[info] Driver [viostor] InstalledDriverVer = [{100 85 104 21400}] IsoDriverVersion = [{100 85 104 21400}]\r\n",
           "[info] Driver [balloon] InstalledDriverVer = [{100 85 104 21400}] IsoDriverVersion = [{100 85 104 21400}]\r\n",
           "[info] installed virtio version is latest or a customized driver ,just skip\r\n",
           "[info] print virtio version:\r\n",
           "[info] version of viostor.sys is 100.85.104.21400\r\n",
           "[info] version of netkvm.sys is 100.85.104.21400\r\n",
       })
    EXPECT_TRUE(Has(r.log, record)) << record << r.log;
  EXPECT_FALSE(Has(r.log, "[error]")) << r.log;
}

// Only equality counts: a missing driver (0.0.0.0) and a newer one are both
// replaced by the package.
TEST(InstallDriver, DriverOtherThanThePackagesIsReplaced) {
  // pvpanic is deleted from the guest and netkvm is raised to build 30000, above the package's
  // 21400. The remaining drivers match the package, so one difference is enough to set off the
  // installation.
  const char* cases[] = {"pvpanic", "netkvm"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i]);
    IsoMachine iso;
    testing::WriteGuestVirtio(iso.m, 'c', iso.repo.kvm);
    if (i == 0) fs::remove(iso.m.Host("C:\\Windows\\System32\\drivers\\pvpanic.sys"));
    else testing::WriteGuestDrivers(iso.m, 'c', {{"netkvm", "100.85.104.30000"}});
    testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
      RunInstall(run, kInitialize);
    });
    EXPECT_EQ(r.result, "<nil>\n");
    auto dism = iso.Dism();
    // A single DISM call covers the whole package folder, however many drivers differ.
    ASSERT_EQ(dism.size(), 1u);
    EXPECT_EQ(dism[0].args, DismArgs(kKvmDir));
    for (const char* sys : {"pvpanic.sys", "netkvm.sys", "viostor.sys"})
      EXPECT_EQ(iso.Guest(sys), iso.Repo("kvm", sys)) << sys;
    // The .sys files are copied into the drivers directory, but the .inf must not land there.
    EXPECT_FALSE(iso.m.Exists("C:\\Windows\\System32\\drivers\\viostor.inf"));
    EXPECT_TRUE(Has(r.log, "[info] install script:dism /image:c:\\ /add-driver /driver:" + kKvmDir +
                               " /Recurse /ForceUnsigned stdout:"))
        << r.log;
    EXPECT_TRUE(Has(r.log, "The driver package was successfully installed.")) << r.log;
  }
}

// A build is kept when two things hold: its last version number is high enough and signtool
// reports the expected signer. 62000 leads to a signature check, while 58999 leads to none even
// though the signer would match. If either condition fails, or signtool is absent, the package is
// installed over it.
TEST(InstallDriver, MakersOwnBuildIsKept) {
  struct Case {
    const char* viostor;
    const char* signer;  // null: no signtool in the program directory
    bool kept;
    // Zero calls has two causes in the table: in the second row the version already rules the
    // check out, in the last there is no tool to start.
    size_t signtool_calls;
  } cases[] = {
      {"100.85.104.62000", "Oltenco Technologies Co., Ltd.", true, 1},
      {"100.85.104.58999", "Oltenco Technologies Co., Ltd.", false, 0},
      {"100.85.104.62000", "Example Provider, Inc.", false, 1},
      {"100.85.104.62000", nullptr, false, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.viostor) + " " + (c.signer ? c.signer : "no signtool"));
    IsoMachine iso;
    testing::WriteGuestVirtio(iso.m, 'c', iso.repo.kvm);
    // Written after WriteGuestVirtio so that viostor alone departs from the package's version.
    testing::WriteGuestDrivers(iso.m, 'c', {{"viostor", c.viostor}});
    if (c.signer != nullptr) {
      // signtool is put in place just for cases with a signer. Without it the plugin has to carry
      // on and treat the driver as not customised.
      testing::InstallSigntool(iso.m);
      testing::ScriptStandin(iso.m, "signtool",
                             json::array({{{"argsContain", "viostor.sys"},
                                           {"stdout", testing::SigntoolSigned(kViostor, c.signer)}}}));
    }
    testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
      RunInstall(run, kInitialize);
    });
    EXPECT_EQ(r.result, "<nil>\n");
    auto signtool = testing::JournalOf(iso.m, "signtool");
    ASSERT_EQ(signtool.size(), c.signtool_calls);
    if (!signtool.empty()) {
      EXPECT_EQ(signtool[0].args,
                (std::vector<std::string>{"verify", "/v", "c:\\Windows\\System32\\drivers\\viostor.sys"}));
    }
    // A kept driver stops the installation of the whole package, not just of viostor, so no DISM
    // call is left.
    EXPECT_EQ(iso.Dism().size(), c.kept ? 0u : 1u);
    EXPECT_EQ(Has(r.log, "[info] viostor is a customized driver\r\n"), c.kept) << r.log;
    // A customised driver ends the examination before any version comparison.
    EXPECT_EQ(Has(r.log, "InstalledDriverVer"), !c.kept) << r.log;
    // The two messages about the check are expected only where signtool ran. The row without the
    // tool makes no demand on them.
    if (c.signer != nullptr && c.signtool_calls > 0) {
      EXPECT_TRUE(Has(r.log, "[info] begin to check if the driver in vm is our driver\r\n")) << r.log;
      EXPECT_TRUE(Has(r.log, c.kept ? "[info] yes. it is our driver\r\n" : "[info] no. it is not our driver\r\n"));
    }
  }
}

// The guest already has the package's versions, so a DISM call can come only from forcing. Six
// parameters with "force" in fifth place do not count, and neither does "FORCE", as the comparison
// heeds case.
TEST(InstallDriver, ForcedOnlyByExactlyFiveParametersEndingInForce) {
  struct Case {
    std::vector<std::string> params;
    bool forced;
  } cases[] = {
      {With(kInitialize, {"force"}), true},
      {With(kInitialize, {"force", "x"}), false},
      {With(kInitialize, {"FORCE"}), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    IsoMachine iso;
    testing::WriteGuestVirtio(iso.m, 'c', iso.repo.kvm);
    testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
      RunInstall(run, cases[i].params);
    });
    EXPECT_EQ(r.result, "<nil>\n");
    ASSERT_EQ(iso.Dism().size(), cases[i].forced ? 1u : 0u);
    // Forced: no version or signature check at all.
    EXPECT_EQ(Has(r.log, "InstalledDriverVer"), !cases[i].forced) << r.log;
  }
}

// The platform name is matched with its case: "qet" selects the qet folder, while "QET" falls back
// to the kvm package.
TEST(InstallDriver, QetPlatformAddsItsPackageWithoutCopying) {
  const char* platforms[] = {"qet", "QET"};
  for (size_t i = 0; i < std::size(platforms); ++i) {
    SCOPED_TRACE(platforms[i]);
    IsoMachine iso;
    testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
      std::vector<std::string> params = kInitialize;
      params[3] = platforms[i];
      RunInstall(run, params);
    });
    EXPECT_EQ(r.result, "<nil>\n");
    bool qet = i == 0;
    auto dism = iso.Dism();
    ASSERT_EQ(dism.size(), 1u);
    EXPECT_EQ(dism[0].args, DismArgs(qet ? "X:\\zorvik\\brivel/qet/win10/amd64" : kKvmDir));
    // No drivers were written to the guest beforehand, so viostor.sys exists afterwards only if
    // the plugin copied it. That happens for kvm and must not happen for qet.
    EXPECT_EQ(iso.m.Exists(kViostor), !qet);
  }
}

// For "2008" the plugin reports success without doing anything: no tool starts, and the utility
// driver is neither copied nor mentioned in the log.
TEST(InstallDriver, OldReleasesAreSkippedEntirely) {
  IsoMachine iso;
  testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
    config::globalCfg.Version = "2008";
    RunInstall(run, kInitialize);
  });
  EXPECT_EQ(r.result, "<nil>\n");
  EXPECT_TRUE(testing::ReadJournal(iso.m).empty());
  EXPECT_TRUE(Has(r.log, "[info] image is too old skip......\r\n")) << r.log;
  EXPECT_FALSE(iso.m.Exists(kUtilTarget));
  EXPECT_FALSE(Has(r.log, "ZorWinUtilDrv")) << r.log;
}

// A 2008 R2 guest is "win7": installed, without the utility driver.
TEST(InstallDriver, Windows7GenerationIsInstalledWithoutTheUtilityDriver) {
  IsoMachine iso;
  // Here driver_dir decides where the test writes the package, and DriverDir below decides where
  // the plugin looks for it. The two must agree, or the package would not be found.
  iso.repo.driver_dir = "win7";
  testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
    config::globalCfg.Version = "win7";
    config::globalCfg.DriverDir = "win7";
    RunInstall(run, kInitialize);
  });
  EXPECT_EQ(r.result, "<nil>\n");
  auto dism = iso.Dism();
  ASSERT_EQ(dism.size(), 1u);
  EXPECT_EQ(dism[0].args, DismArgs("X:\\zorvik\\brivel/kvm/win7/amd64"));
  // The utility driver is passed over for this release, yet the virtio installation around it
  // still succeeds.
  EXPECT_TRUE(Has(r.log, "[info] current os is x86 or not win10, pass\r\n")) << r.log;
  EXPECT_FALSE(iso.m.Exists(kUtilTarget));
}

TEST(InstallDriver, OtherHypervisorAsksForTheOldAgent) {
  IsoMachine iso;
  testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
    config::globalCfg.HyperVisorVendorId = "Microsoft Hv";
    RunInstall(run, kInitialize);
  });
  // The request to retry goes to standard output, apart from the error, and has no line end. The
  // comparison is exact, so any further output would fail the test.
  EXPECT_EQ(r.out, "retry_with_old_brivel");
  EXPECT_EQ(r.result, "not supported HyperVisorVendor:Microsoft Hv\n");
  // The hypervisor is rejected before any tool starts, and the utility driver is not touched
  // either.
  EXPECT_TRUE(testing::ReadJournal(iso.m).empty());
  EXPECT_FALSE(iso.m.Exists(kUtilTarget));
}

TEST(InstallDriver, FailingDismIsReportedAndVersionsStillPrinted) {
  IsoMachine iso;
  testing::ScriptStandin(iso.m, "dism",
                         json::array({{{"stdout", testing::DismFailure(2, "The system cannot find the file specified.")},
                                       {"exitCode", 2}}}));
  testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
    RunInstall(run, kInitialize);
  });
  // The exit code of DISM becomes the plugin's result, although the version printout still
  // follows.
  EXPECT_EQ(r.result, "exit status 2\n");
  EXPECT_EQ(iso.Dism().size(), 1u);
  EXPECT_TRUE(Has(r.log, "[error] BRIVEL_REPORT_ERROR:install_virtio_error exit status 2\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "Error: 2")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] print virtio version:\r\n")) << r.log;
  // The guest started without drivers, so finding version 21400 after a failed DISM call proves
  // that the files were copied before DISM was started.
  EXPECT_TRUE(Has(r.log, "[info] version of viostor.sys is 100.85.104.21400\r\n")) << r.log;
}

TEST(InstallDriver, FailedCopyStopsBeforeDism) {
  IsoMachine iso;
  // The guest's drivers directory is a file: nothing can be copied into it.
  fs::remove_all(iso.m.Host("C:\\Windows\\System32\\drivers"));
  // A plain file takes the place of the directory, so a copy to any path below it has to fail.
  iso.m.WriteFile("C:\\Windows\\System32\\drivers", "not a directory");
  testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
    RunInstall(run, kInitialize);
  });
  // The text of the copy error is left open. What counts is that the plugin fails and that DISM is
  // not reached.
  EXPECT_NE(r.result, "<nil>\n");
  EXPECT_TRUE(iso.Dism().empty());
  EXPECT_TRUE(Has(r.log, "[error] BRIVEL_REPORT_ERROR:install_virtio_error ")) << r.log;
  // The version printout runs after the failure too. It logs that it cannot read the file instead
  // of ending the run.
  EXPECT_TRUE(Has(r.log, "[error] GetFileVersion (viostor.sys) failed:GetFileVersionInfoSize failed\r\n")) << r.log;
}

// installZorWinUtilDrv on its own: its result, the service it registers and
// the hive it always unmounts.
TEST(InstallDriver, UtilityDriverIsRegisteredAndCopiedWhenItDiffers) {
  // Each kind prepares one obstacle or starting state: 32-bit guest, package without the driver,
  // equal version in the guest, older version, missing SYSTEM hive, and a directory where the
  // target file belongs.
  enum Kind { kX86, kNoSource, kSame, kOlder, kNoHive, kTargetBlocked };
  struct Case {
    Kind kind;
    const char* want;  // result and whether the hive stayed mounted
    // Whether the service key must be in the hive afterwards. It is independent of the result: for
    // kSame nothing is copied and the result is "false", yet the service is registered. For
    // kTargetBlocked the copy fails, which is logged and also gives "false", not an error.
    bool service;
  } cases[] = {
      {kX86, "false unmounted", false},   {kNoSource, "false unmounted", false},
      {kSame, "false unmounted", true},   {kOlder, "true unmounted", true},
      {kNoHive, "error 2 unmounted", false}, {kTargetBlocked, "false unmounted", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    IsoMachine iso;
    // The driver is written to the x86 folder, and the configuration is switched to match further
    // down. The source file therefore exists, and the skip is due to the architecture rather than
    // to a missing file.
    if (c.kind == kX86) iso.repo.arch = "x86";
    if (c.kind == kNoSource) iso.repo.util = "";
    // Takes the version from the repository's own description, so the guest's file and the source
    // compare as equal.
    if (c.kind == kSame) testing::WriteGuestDrivers(iso.m, 'c', {{"ZorWinUtilDrv", iso.repo.util}});
    if (c.kind == kOlder) testing::WriteGuestDrivers(iso.m, 'c', {{"ZorWinUtilDrv", "1.0.0.3"}});
    if (c.kind == kNoHive) fs::remove(iso.m.Host(testing::HivePath('c', "SYSTEM")));
    // A directory of the target's name makes the copy fail while the hive remains usable, so the
    // service is already registered when the error occurs.
    if (c.kind == kTargetBlocked) fs::create_directories(iso.m.Host(kUtilTarget));
    testing::WriteDriverRepository(iso.m, iso.repo);
    std::string source = std::string(testing::kIsoProgramDir) + "\\drv\\" + iso.repo.driver_dir + "\\" + iso.repo.arch +
                         "\\ZorWinUtilDrv.sys";
    // A read-only source makes a read-only copy; the target must end writable.
    if (iso.m.Exists(source)) fs::permissions(iso.m.Host(source), fs::perms::owner_write, fs::perm_options::remove);
    // Taken before the run, so that kSame can show the file was left alone. The blocked target is
    // a directory and cannot be read as a file, hence the exception.
    std::string before = iso.m.Exists(kUtilTarget) && c.kind != kTargetBlocked ? iso.m.ReadFile(kUtilTarget) : "";

    // RunDriverCase is called directly because the repository was written above. IsoMachine::Run
    // would write it once more, over a source that has since been made read-only.
    testing::DriverRun r = testing::RunDriverCase(iso.m, [&](testing::DriverRun& run) {
      // Has to come before the layout is built, since FromConfig takes its values from the
      // configuration.
      if (cases[i].kind == kX86) config::globalCfg.Arch = "x86";
      auto layout = DriverLayout::FromConfig("Plugin_IsoConfig_InstallDriver");
      // A failing ASSERT leaves just this lambda. Nothing is recorded then, so the comparison of
      // the result below fails too.
      ASSERT_TRUE(layout.ok()) << layout.error().message();
      auto copied = installZorWinUtilDrv(layout.value());
      std::string got = !copied.ok() ? "error " + std::to_string(copied.error().system_code())
                        : copied.value() ? "true"
                                         : "false";
      // The mount state is queried right after the call and joined to the result, so one string
      // checks both. A copy reads "true unmounted", a missing hive "error 2 unmounted".
      run.Record(got + (testing::SystemHiveMounted() ? " mounted" : " unmounted"));
    });
    EXPECT_EQ(r.result, std::string(c.want) + "\n");
    std::string hive = testing::HivePath('c', "SYSTEM");
    if (c.service) {
      EXPECT_EQ(testing::ReadHiveInteger(iso.m, hive, kServiceKey, "ErrorControl"), 1u);
      EXPECT_EQ(testing::ReadHiveInteger(iso.m, hive, kServiceKey, "start"), 2u);
      EXPECT_EQ(testing::ReadHiveInteger(iso.m, hive, kServiceKey, "type"), 1u);
      EXPECT_EQ(testing::ReadHiveString(iso.m, hive, kServiceKey, "DisplayName"), "ZorWinUtilDrv");
      EXPECT_EQ(testing::ReadHiveString(iso.m, hive, kServiceKey, "ImagePath"),
                "\\??\\C:\\Windows\\System32\\drivers\\ZorWinUtilDrv.sys");
      EXPECT_TRUE(Has(r.log, "[info] ZorWinUtilDrv install service\r\n")) << r.log;
    } else if (c.kind != kNoHive) {
      EXPECT_FALSE(testing::ReadHiveSubKeys(iso.m, hive, kServiceKey).has_value());
    }
    switch (c.kind) {
      case kX86: EXPECT_TRUE(Has(r.log, "[info] current os is x86 or not win10, pass\r\n")) << r.log; break;
      case kNoSource:
        EXPECT_TRUE(Has(r.log, "[info] ZorWinUtilDrv driver file dont contain ISO, dont need install, pass\r\n"));
        break;
      case kSame:
        EXPECT_EQ(iso.m.ReadFile(kUtilTarget), before);
        // The "src:" record belongs to copying, so its absence confirms that the equal file was
        // not written again.
        EXPECT_FALSE(Has(r.log, "src:")) << r.log;
        break;
      case kOlder:
        EXPECT_EQ(iso.m.ReadFile(kUtilTarget), iso.m.ReadFile(source));
        // The source was made read-only above, so a copy that simply took over its attributes
        // would fail here.
        EXPECT_NE((fs::status(iso.m.Host(kUtilTarget)).permissions() & fs::perms::owner_write), fs::perms::none);
        EXPECT_TRUE(Has(r.log, "[info] ZorWinUtilDrv need update.\r\n")) << r.log;
        EXPECT_TRUE(Has(r.log, "[info] src:X:\\zorvik\\brivel/drv/win10/amd64/ZorWinUtilDrv.sys, "
                               "dst:c:\\Windows\\System32\\drivers\\ZorWinUtilDrv.sys\r\n"))
            << r.log;
        EXPECT_TRUE(Has(r.log, "[info] ZorWinUtilDrv install or update success.\r\n")) << r.log;
        break;
      case kNoHive:
        EXPECT_TRUE(Has(r.log, "[error] BRIVEL_REPORT_ERROR:ZorWinUtilDrv load hive failed err:")) << r.log;
        // The hive is needed before the file: if it cannot be loaded, the driver must not be
        // copied.
        EXPECT_FALSE(iso.m.Exists(kUtilTarget));
        break;
      case kTargetBlocked:
        // Failed after the hive was edited: the edit reached the file, so the
        // hive was unmounted on the way out.
        EXPECT_TRUE(Has(r.log, "[error] BRIVEL_REPORT_ERROR:ZorWinUtilDrv copy err:")) << r.log;
        break;
    }
  }
}

// Values of the configuration reach paths and commands only in their form:
// any other refuses the plugin before a file is copied or a tool started.
TEST(InstallDriver, HostileConfigurationValuesRunNothing) {
  // Both DriverDir and Arch become a folder in the path of the package, so each value is tried in
  // both. Besides characters a shell acts on, the list has parent directories, a NUL, a blank and
  // an overlong name.
  const std::string hostile[] = {
      "a\"b", "a;b", "a&b", "a|b", "$(calc)", "`id`", "%PATH%", "a\r\nb", "..\\..\\x", "..", "a\0b"s,
      std::string(300, 'a'), "a b", "win10/../../x",
  };
  const char disks[] = {'&', '"', '1', '\0', '|', '\n', '%'};
  // One machine serves all the cases, so the checks at the end cover them together: a tool started
  // or a file copied by any value would show.
  IsoMachine iso;
  testing::DriverRun r = iso.Run([&](testing::DriverRun& run) {
    for (const auto& v : hostile) {
      for (int field = 0; field < 2; ++field) {
        // Resets the configuration before each value, so that exactly one field is wrong and the
        // refusal can be put down to it.
        testing::UseIsoGuest();
        (field == 0 ? config::globalCfg.DriverDir : config::globalCfg.Arch) = v;
        RunInstall(run, kInitialize);
      }
    }
    for (char d : disks) {
      testing::UseIsoGuest();
      config::globalCfg.GuestSystemDisk = static_cast<uint8_t>(d);
      RunInstall(run, kInitialize);
    }
  });
  auto lines = r.ResultLines();
  // 14 texts in 2 fields and 7 drive letters make 35 lines. The exact count also shows that
  // "a\r\nb" and the line feed among the drive letters are not printed raw, since that would split
  // a message into more lines.
  ASSERT_EQ(lines.size(), std::size(hostile) * 2 + std::size(disks)) << r.result;
  for (size_t i = 0; i < lines.size(); ++i) {
    const char* want = i < std::size(hostile) * 2 ? "Plugin_IsoConfig_InstallDriver invalid folder name: "
                                                  : "Plugin_IsoConfig_InstallDriver invalid drive letter: ";
    EXPECT_TRUE(testing::StartsWith(lines[i], want)) << lines[i];
  }
  EXPECT_TRUE(testing::ReadJournal(iso.m).empty());
  EXPECT_FALSE(iso.m.Exists(kViostor));
  EXPECT_FALSE(iso.m.Exists(kUtilTarget));
  EXPECT_FALSE(Has(r.log, "\n[pid=1]")) << r.log;
}

// The program directory is fixed for a process, so each is a test of its own.
class ProgramDirectoryOutsideItsForm : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramDirectoryOutsideItsForm, RunsNothing) {
  const std::string dir = GetParam();
  IsoMachine iso;
  // The program directory follows from the agent's path, so this has to be set before the case
  // runs.
  iso.m.settings()["agentPath"] = dir + "\\brivel_new.exe";
  // The package is written to the odd directory as well, so the refusal is due to the form of the
  // path and not to missing files.
  testing::WriteDriverRepository(iso.m, iso.repo, dir);
  testing::DriverRun r = testing::RunDriverCase(iso.m, [&](testing::DriverRun& run) { RunInstall(run, kInitialize); });
  // rfind with position 0 matches at the start only, so this tests for a prefix. The directory
  // must appear in its printable form.
  EXPECT_EQ(r.result.rfind("Plugin_IsoConfig_InstallDriver invalid path: " + utils::PrintableValue(dir), 0), 0u) << r.result;
  EXPECT_TRUE(testing::ReadJournal(iso.m).empty());
  EXPECT_FALSE(iso.m.Exists(kViostor));
  EXPECT_TRUE(Has(r.log, "[error] BRIVEL_REPORT_ERROR:install_virtio_error Plugin_IsoConfig_InstallDriver invalid path:"))
      << r.log;
}

// The cases get names of their own because GoogleTest allows only letters, digits and underscores
// there, which the paths themselves would break.
INSTANTIATE_TEST_SUITE_P(InstallDriver, ProgramDirectoryOutsideItsForm,
                         ::testing::Values("X:\\zor&vik\\brivel", "X:\\zor vik\\brivel"),
                         [](const auto& info) { return info.index == 0 ? std::string("Ampersand") : std::string("Blank"); });

}  // namespace
}  // namespace brivel::plugin
