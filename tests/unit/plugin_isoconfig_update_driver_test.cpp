// Plugin_IsoConfig_UpdateDriver in an ISO machine: the operations a request
// leads to, the DISM calls, the offline registry edits of the in-box NVMe
// rollback, and the result line.
#include "plugin/isoconfig/plugin_isoconfig_update_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "config/config.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/driver_run.h"
#include "tests/support/hives.h"
#include "tests/support/standins.h"
#include "utils/reg.h"

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::string_literals::operator""s;

// The controller's key. Its instances lie one level below, and each names the driver it is bound
// to in Service.
const std::string kDevice = "ControlSet001\\Enum\\PCI\\VEN_8086&DEV_5845&SUBSYS_11001AF4&REV_02";
// The guest's driver database names this folder as the active in-box package, and the in-box
// rollback must hand the same folder to DISM.
const std::string kInboxFolder = "stornvme.inf_amd64_4a8ee4d6ca1c5f76";
const std::string kZornvme = "C:\\Windows\\System32\\drivers\\zornvme.sys";

// A guest whose NVMe controller has instances bound to the maker's driver,
// the in-box driver and another vendor's, and whose driver database knows
// the in-box package.
const std::string kNvmeGuestHive = std::string(testing::kBasicSystemHive) + "[" + kDevice +
                                   "\\3&11583659&0&20]\n\"Service\"=\"ZorNVMe\"\n[" + kDevice +
                                   "\\3&11583659&0&28]\n\"Service\"=\"stornvme\"\n[" + kDevice +
                                   "\\3&11583659&0&30]\n\"Service\"=\"AWSNVMe\"\n"
                                   "[DriverDatabase\\DriverInfFiles\\stornvme.inf]\n\"Active\"=\"" +
                                   kInboxFolder + "\"\n";

// Encodes three bytes as four characters and pads the rest with '='. The empty request "[]" has
// two bytes, 0x5B and 0x5D, which give the indexes 22, 53 and 52 and so "W10=".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Adding to i instead of subtracting from the size keeps the test right for strings shorter than
  // three bytes, where an unsigned subtraction would wrap.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte from 0x80 up would otherwise set
    // the high bits of n.
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  // One byte is left: its 8 bits fill two characters, and two '=' complete the group.
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += std::string{kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes are left: their 16 bits fill three characters, the last with two zero bits, and
    // one '=' follows.
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += std::string{kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

// The version is sent even when it is empty, so every entry built here has all three fields.
json Op(const std::string& type, const std::string& name, const std::string& version = "") {
  return {{"installType", type}, {"name", name}, {"version", version}};
}

// Runs the plugin with the Base64 parameter `param`.
void RunUpdateParam(testing::DriverRun& run, const std::string& param) {
  // Built by hand and not run by name, because the result line is read from the plugin object
  // after it has run.
  Plugin p;
  p.Name = "Plugin_IsoConfig_UpdateDriver";
  p.Stage = "IsoConfig";
  p.Frequency = "Frequency_FirstStart";
  // The request is the second parameter; the first is the command word.
  p.Params = std::vector<std::string>{"install_os_drivers", param};
  Plugin_IsoConfig_UpdateDriver plugin(p);
  Error err = plugin.Execute();
  // Read after Execute. A body that runs several requests keeps only the last line here, while
  // Record adds one result per run.
  run.line = plugin.ResultLine();
  run.Record(err.message());
}
void RunUpdate(testing::DriverRun& run, const json& request) { RunUpdateParam(run, Base64(request.dump())); }

// Takes the layout from the configuration in force, for the tests that call single steps directly.
// They call it inside the run body, where the machine is set up.
DriverLayout CaseLayout() {
  auto layout = DriverLayout::FromConfig("Plugin_IsoConfig_UpdateDriver");
  EXPECT_TRUE(layout.ok()) << layout.error().message();
  return layout.value();
}

// The expected text of a successful run, with virtio before nvme whatever the request held. A
// driver that is not there counts as version 0.0.0.0.
std::string ResultLine(const std::string& virtio_from, const std::string& virtio_to, const std::string& nvme_from,
                       const std::string& nvme_to) {
  return "success [{\"originVersion\":\"" + virtio_from + "\",\"currentVersion\":\"" + virtio_to +
         "\",\"name\":\"virtio\"},{\"originVersion\":\"" + nvme_from + "\",\"currentVersion\":\"" + nvme_to +
         "\",\"name\":\"nvme\"}]";
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The arguments as DISM receives them, in order: the image, the action, one /driver: for each
// source and /ForceUnsigned last.
std::vector<std::string> AddDriver(std::vector<std::string> sources) {
  std::vector<std::string> args = {"/image:c:\\", "/add-driver"};
  for (auto& s : sources) args.push_back("/driver:" + s);
  args.push_back("/ForceUnsigned");
  return args;
}

// The mixed slashes belong to the expected value, because arguments are compared as text and not
// as paths.
std::string Pkg(const std::string& package) { return "X:\\zorvik\\brivel/" + package + "/win10/amd64"; }

// An ISO machine with the NVMe guest, guest drivers of the previous
// packages, and a DISM that succeeds.
struct UpdateMachine {
  testing::TestMachine m;
  testing::DriverRepository repo;

  // The guest starts with the kvm_pre build of virtio and with the very zornvme build of the
  // repository. A virtio upgrade is therefore due from the start, and an nvme upgrade is not.
  explicit UpdateMachine(const std::string& hive = kNvmeGuestHive) {
    testing::MakeIsoDriverMachine(m, hive);
    testing::WriteGuestVirtio(m, 'c', repo.kvm_pre);
    testing::WriteGuestDrivers(m, 'c', {{"zornvme", repo.nvme}});
    Dism(json::array());
  }
  // DISM's answers: `first` tried before the listing and the successes.
  void Dism(const json& first) {
    // Order decides here, since the last answer fits any call: a failure placed after it would
    // never be given.
    json answers = first;
    // Two packages come from zornvme.inf and must both be removed. The one from nvme.inf has a
    // similar name and must stay.
    answers.push_back({{"argsContain", "/get-drivers"},
                       {"stdout", testing::DismDriverListing({{"oem3.inf", "zornvme.inf"},
                                                              {"oem1.inf", "netkvm.inf"},
                                                              {"oem5.inf", "nvme.inf"},
                                                              {"oem7.inf", "zornvme.inf"}})}});
    // Has no condition, so it answers whatever the entries before it left over, such as adding and
    // removing drivers.
    answers.push_back({{"stdout", testing::DismSuccess()}});
    testing::ScriptStandin(m, "dism", answers);
  }
  // The repository is written only now, so a test can change `repo` after construction. The
  // guest's drivers were written by the constructor and keep the earlier builds, which is how a
  // test makes the two differ.
  testing::DriverRun Run(const std::function<void(testing::DriverRun&)>& body) {
    testing::WriteDriverRepository(m, repo);
    return testing::RunDriverCase(m, body);
  }
  std::vector<testing::JournalEntry> DismCalls() const { return testing::JournalOf(m, "dism"); }
  // Gives the content of the package file, to be compared with the guest's copy.
  std::string Repo(const std::string& package, const std::string& file) const {
    return m.ReadFile(std::string(testing::kIsoProgramDir) + "\\" + package + "\\win10\\amd64\\" + file);
  }
};

TEST(UpdateDriver, EmptyRequestChangesNothingAndPrintsTheVersions) {
  UpdateMachine u;
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    RunUpdate(run, json::array());
  });
  // The versions before and after are equal for both drivers, and the empty journal below shows
  // that no tool was started to find them.
  EXPECT_EQ(r.line, ResultLine(u.repo.kvm_pre, u.repo.kvm_pre, u.repo.nvme, u.repo.nvme));
  EXPECT_TRUE(testing::ReadJournal(u.m).empty());
  EXPECT_TRUE(Has(r.log, "[info] Plugin_IsoConfig_UpdateDriver Executing\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] operation:[]\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] originVirtioVer:100.85.104.20800 originZornvmeVer:1.2.0.300\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] currentVirtioVer:100.85.104.20800 currentZornvmeVer:1.2.0.300\r\n")) << r.log;
}

TEST(UpdateDriver, VirtioUpgradeRunsOnlyWhenABuildDiffers) {
  // The first round gives the guest the current build and expects no call; the second leaves it at
  // kvm_pre and expects one.
  for (size_t i = 0; i < 2; ++i) {
    bool differs = i == 1;
    SCOPED_TRACE(differs);
    UpdateMachine u;
    if (!differs) testing::WriteGuestVirtio(u.m, 'c', u.repo.kvm);
    testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
      // The nvme upgrade in the same request leads to no DISM call in either round, because guest
      // and package have the same build.
      RunUpdate(run, json::array({Op("upgrade", "virtio"), Op("Upgrade", "nvme")}));
    });
    auto dism = u.DismCalls();
    ASSERT_EQ(dism.size(), differs ? 1u : 0u);
    EXPECT_EQ(r.line, ResultLine(differs ? u.repo.kvm_pre : u.repo.kvm, u.repo.kvm, u.repo.nvme, u.repo.nvme));
    if (!differs) continue;
    EXPECT_EQ(dism[0].args, AddDriver({Pkg("kvm")}));
    // The files in the drivers directory must match the package too. A successful answer from DISM
    // does not put them there, so this covers the plugin's own copying.
    for (const auto& name : testing::kVirtioDriverNames)
      EXPECT_EQ(u.m.ReadFile(testing::GuestDriverPath('c', name + ".sys")), u.Repo("kvm", name + ".sys")) << name;
  }
}

// A package without zornvme.sys always counts as needing the update; the
// controller's other drivers are unbound first, and a failing DISM is the
// result, printed by no result line.
TEST(UpdateDriver, NvmeUpgradeUnbindsOtherDriversFirst) {
  UpdateMachine u;
  // The package then comes without zornvme.sys, while the guest keeps the driver that the
  // constructor wrote.
  u.repo.nvme = "";
  // Must come before the general success answer, which would otherwise take the /add-driver call.
  u.Dism(json::array({{{"argsContain", "/add-driver"}, {"stdout", testing::DismFailure(2, "not found")}, {"exitCode", 2}}}));
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    RunUpdate(run, json::array({Op("upgrade", "nvme")}));
  });
  EXPECT_EQ(r.line, "");
  EXPECT_EQ(r.result, "exit status 2\n");
  auto dism = u.DismCalls();
  ASSERT_EQ(dism.size(), 1u);
  EXPECT_EQ(dism[0].args, AddDriver({Pkg("nvme")}));
  // Only the instance bound to ZorNVMe is left. The unbinding happened before DISM ran, and DISM's
  // failure does not bring the other two back.
  EXPECT_EQ(testing::ReadHiveSubKeys(u.m, testing::HivePath('c', "SYSTEM"), kDevice),
            std::vector<std::string>{"3&11583659&0&20"});
  EXPECT_TRUE(Has(r.log, "[info] delete 3&11583659&0&28 success\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] delete 3&11583659&0&30 success\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] cleanInboxNvme returns <nil>\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] install script:dism /image:c:\\ /add-driver /driver:" + Pkg("nvme") +
                             " /ForceUnsigned stdout:"))
      << r.log;
}

// The version 20800 is the last part of the guest's 100.85.104.20800, the kvm_pre build. While all
// files have it, the rollback has nothing to do.
TEST(UpdateDriver, VirtioRollbackRunsWhenEitherBuildDiffers) {
  for (size_t i = 0; i < 2; ++i) {
    bool differs = i == 1;
    SCOPED_TRACE(differs);
    UpdateMachine u;
    // Only netkvm gets the newer build. One differing driver is enough to add the whole kvm_pre
    // package again.
    if (differs) testing::WriteGuestDrivers(u.m, 'c', {{"netkvm", u.repo.kvm}});
    testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
      RunUpdate(run, json::array({Op("rollback", "virtio", "20800")}));
    });
    auto dism = u.DismCalls();
    ASSERT_EQ(dism.size(), differs ? 1u : 0u);
    EXPECT_EQ(r.line, ResultLine(u.repo.kvm_pre, u.repo.kvm_pre, u.repo.nvme, u.repo.nvme));
    if (!differs) continue;
    EXPECT_EQ(dism[0].args, AddDriver({Pkg("kvm_pre")}));
    EXPECT_EQ(u.m.ReadFile(testing::GuestDriverPath('c', "netkvm.sys")), u.Repo("kvm_pre", "netkvm.sys"));
  }
}

// Version 200 leads to the nvme_pre package, whereas version 0 in the tests below asks for the
// in-box driver. One DISM call is all that happens here.
TEST(UpdateDriver, NvmeRollbackToABuildAddsThePreviousPackage) {
  UpdateMachine u;
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    RunUpdate(run, json::array({Op("rollback", "nvme", "200")}));
  });
  auto dism = u.DismCalls();
  ASSERT_EQ(dism.size(), 1u);
  EXPECT_EQ(dism[0].args, AddDriver({Pkg("nvme_pre")}));
  // DISM alone does not touch the file in the drivers directory.
  EXPECT_EQ(r.line, ResultLine(u.repo.kvm_pre, u.repo.kvm_pre, u.repo.nvme, u.repo.nvme));
}

TEST(UpdateDriver, InboxRollbackReturnsTheControllerToStornvme) {
  UpdateMachine u;
  // The driver file is made read-only, so the rollback has to delete it in spite of that.
  fs::permissions(u.m.Host(kZornvme), fs::perms::owner_write, fs::perm_options::remove);
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    RunUpdate(run, json::array({Op("rollback", "nvme", "0")}));
  });
  EXPECT_EQ(r.line, ResultLine(u.repo.kvm_pre, u.repo.kvm_pre, u.repo.nvme, "0.0.0.0"));
  auto dism = u.DismCalls();
  // The order is fixed: list the packages, remove those of zornvme.inf, then add the in-box
  // package from the guest's own driver store.
  ASSERT_EQ(dism.size(), 3u);
  EXPECT_EQ(dism[0].args, (std::vector<std::string>{"/image:c:\\", "/get-drivers"}));
  // Both packages of zornvme.inf, and not nvme.inf.
  EXPECT_EQ(dism[1].args,
            (std::vector<std::string>{"/Image:c:\\", "/Remove-Driver", "/Driver:oem3.inf", "/Driver:oem7.inf"}));
  EXPECT_EQ(dism[2].args, AddDriver({"c:\\Windows\\System32\\DriverStore\\FileRepository\\" + kInboxFolder}));
  std::string hive = testing::HivePath('c', "SYSTEM");
  // The value named "0" under StartOverride must be 0 for stornvme. It is read from the hive file,
  // so the edit must have reached the guest and not just a mounted copy.
  EXPECT_EQ(testing::ReadHiveInteger(u.m, hive, "ControlSet001\\Services\\stornvme\\StartOverride", "0"), 0u);
  EXPECT_FALSE(u.m.Exists(kZornvme));
  EXPECT_TRUE(Has(r.log, "[info] setStornvmeStartOverride:<nil>\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] rollback success,but need to delete file.\r\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "[info] Remove-Drivers script:Dism /Image:c:\\ /Remove-Driver /Driver:oem3.inf "
                         "/Driver:oem7.inf  stdout:"))
      << r.log;
}

TEST(UpdateDriver, InboxRollbackIsSkippedWithoutTheMakersDriver) {
  UpdateMachine u;
  // The hive still binds an instance to ZorNVMe; taking away the file is enough to have the whole
  // rollback skipped. Both versions then read 0.0.0.0.
  fs::remove(u.m.Host(kZornvme));
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    RunUpdate(run, json::array({Op("rollback", "nvme", "0")}));
  });
  EXPECT_EQ(r.line, ResultLine(u.repo.kvm_pre, u.repo.kvm_pre, "0.0.0.0", "0.0.0.0"));
  EXPECT_TRUE(testing::ReadJournal(u.m).empty());
}

TEST(UpdateDriver, InboxPackageNotFoundEndsTheRunAtOnce) {
  // The driver database is the last section of the hive text, so cutting there removes it and
  // nothing else.
  UpdateMachine u(kNvmeGuestHive.substr(0, kNvmeGuestHive.find("[DriverDatabase")));
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    // The request names the rollback first, yet the virtio upgrade runs before it: the plugin's
    // own order counts, not that of the entries.
    RunUpdate(run, json::array({Op("rollback", "nvme", "0"), Op("upgrade", "virtio")}));
  });
  EXPECT_EQ(r.line, "");
  EXPECT_NE(r.result, "<nil>\n");
  // The virtio upgrade ran before; nothing of the in-box rollback did.
  auto dism = u.DismCalls();
  ASSERT_EQ(dism.size(), 1u);
  EXPECT_EQ(dism[0].args, AddDriver({Pkg("kvm")}));
  // The lookup of the in-box folder fails before anything is taken away, so the guest keeps the
  // driver it has.
  EXPECT_TRUE(u.m.Exists(kZornvme));
}

// A later step that succeeds does not turn an earlier failure into success.
TEST(UpdateDriver, FirstFailureStaysTheResult) {
  UpdateMachine u;
  u.repo.nvme = "1.2.0.400";
  // The slashes on both sides match the nvme package path but not that of kvm, so only the nvme
  // call fails.
  u.Dism(json::array({{{"argsContain", "/nvme/"}, {"stdout", testing::DismFailure(5, "Access is denied.")}, {"exitCode", 5}}}));
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    RunUpdate(run, json::array({Op("upgrade", "virtio"), Op("upgrade", "nvme")}));
  });
  EXPECT_EQ(r.line, "");
  EXPECT_EQ(r.result, "exit status 5\n");
  auto dism = u.DismCalls();
  // The nvme package is added first although virtio stands first in the request. The virtio
  // upgrade still runs after the failure, and its success must not replace exit status 5.
  ASSERT_EQ(dism.size(), 2u);
  EXPECT_EQ(dism[0].args, AddDriver({Pkg("nvme")}));
  EXPECT_EQ(dism[1].args, AddDriver({Pkg("kvm")}));
}

TEST(UpdateDriver, RequestThatIsNotBase64IsReported) {
  UpdateMachine u;
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    // The asterisk is not in the Base64 alphabet, so decoding fails before there is any JSON to
    // read. This failure is reported under the update_driver_error mark.
    RunUpdateParam(run, "not*base64");
  });
  EXPECT_EQ(r.line, "");
  EXPECT_NE(r.result, "<nil>\n");
  EXPECT_TRUE(Has(r.log, "[error] BRIVEL_REPORT_ERROR:update_driver_error: ")) << r.log;
  EXPECT_TRUE(testing::ReadJournal(u.m).empty());
}

TEST(UpdateDriver, RequestThatIsNotAnArrayIsRefusedWithoutReport) {
  UpdateMachine u;
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    // Valid Base64 and valid JSON, but a single object without the array around it. It ends with
    // an ordinary error and without the report mark.
    RunUpdateParam(run, Base64(R"({"installType":"upgrade","name":"virtio"})"));
  });
  EXPECT_EQ(r.line, "");
  EXPECT_EQ(r.result, "json: cannot unmarshal object into UpdateOperation\n");
  EXPECT_FALSE(Has(r.log, "BRIVEL_REPORT_ERROR")) << r.log;
  EXPECT_TRUE(testing::ReadJournal(u.m).empty());
}

// Request fields from outside: each hostile value refuses the request
// before a tool starts, and cannot forge a log record.
TEST(UpdateDriver, HostileRequestFieldsRunNothing) {
  const std::string hostile[] = {
      "a\"b", "a;b", "a&b", "a|b", "$(calc)", "`id`", "%PATH%", "..\\x", "a\0b"s, std::string(300, '1'),
      "x\r\n[pid=1,iso=1][2026/01/01 00:00:00][0][info] forged",
  };
  UpdateMachine u;
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    for (const auto& v : hostile) {
      for (const char* field : {"installType", "name", "version"}) {
        // Called before each further request in the same body, so that every one starts from the
        // ISO guest settings.
        testing::UseIsoGuest();
        // Starts from a valid in-box rollback and spoils one field, so the refusal can come from
        // that field alone.
        json entry = Op("rollback", "nvme", "0");
        entry[field] = v;
        // The virtio upgrade in front is valid and due. The empty journal below therefore shows
        // that the whole request is checked before its first entry is carried out.
        RunUpdate(run, json::array({Op("upgrade", "virtio"), entry}));
      }
    }
  });
  auto lines = r.ResultLines();
  // 11 values in three fields give 33 runs with one result line each. A line break in a value
  // would raise the count if it were printed as it is.
  EXPECT_EQ(lines.size(), std::size(hostile) * 3) << r.result;
  for (const auto& line : lines) EXPECT_TRUE(testing::StartsWith(line, "Plugin_IsoConfig_UpdateDriver invalid ")) << line;
  EXPECT_TRUE(testing::ReadJournal(u.m).empty());
  EXPECT_TRUE(u.m.Exists(kZornvme));
  // One value carries a complete record header after a line break. Finding that header at the
  // start of a log line would mean that the value had made a record of its own.
  EXPECT_FALSE(Has(r.log, "\n[pid=1,iso=1]")) << r.log;
}

// The in-box package folder comes from the guest's registry.
TEST(UpdateDriver, HostileInboxFolderRunsNothing) {
  const std::string hostile[] = {
      "a\"b", "a;b", "a&b", "a|b", "$(calc)", "`id`", "%PATH%", "..", "..\\..\\Windows", "a\r\nb",
      std::string(300, 'a'), "a b", "",
  };
  UpdateMachine u;
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    for (const auto& v : hostile) {
      {
        // The inner block ends before the plugin runs: the key is closed first, then the hive is
        // unmounted, and the plugin can mount it for itself.
        auto hive = utils::MountedHive::System('c');
        ASSERT_TRUE(hive.ok());
        // A mounted guest hive appears under the name _SYSTEM in HKEY_LOCAL_MACHINE.
        auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine,
                                               "_SYSTEM\\DriverDatabase\\DriverInfFiles\\stornvme.inf",
                                               platform::kKeyAllAccess);
        ASSERT_TRUE(key.ok());
        ASSERT_FALSE(key.value().SetString("Active", v));
      }
      testing::UseIsoGuest();
      RunUpdate(run, json::array({Op("rollback", "nvme", "0")}));
    }
  });
  auto lines = r.ResultLines();
  // A failed ASSERT in the lambda leaves only the lambda, so this count also shows that each value
  // had its turn.
  EXPECT_EQ(lines.size(), std::size(hostile)) << r.result;
  for (const auto& line : lines)
    EXPECT_TRUE(testing::StartsWith(line, "Plugin_IsoConfig_UpdateDriver invalid folder name: ")) << line;
  EXPECT_TRUE(testing::ReadJournal(u.m).empty());
  EXPECT_TRUE(u.m.Exists(kZornvme));
}

// Names in DISM's listing reach the removal command only in their form.
TEST(UpdateDriver, HostileListingRemovesNothing) {
  // The second listing pairs a proper name with a malformed one: the proper package must not be
  // removed either. The last one is well formed but has no zornvme.inf.
  const std::vector<std::pair<std::string, std::string>> listings[] = {
      {{"oem3.inf & calc.inf", "zornvme.inf"}},
      {{"oem3.inf", "zornvme.inf"}, {"x|y.inf", "zornvme.inf"}},
      {{"$(calc).inf", "zornvme.inf"}},
      {{"`id`.inf", "zornvme.inf"}},
      {{"%windir%.inf", "zornvme.inf"}},
      {{"oem3\r\n.inf", "zornvme.inf"}},
      {{"..\\oem3.inf", "zornvme.inf"}},
      {{"oem3.inf", "zornvme.inf;x.inf"}},
      {{std::string(300, 'a') + ".inf", "zornvme.inf"}},
      {{"oem3.inf", "netkvm.inf"}},  // harmless, and nothing to remove
  };
  UpdateMachine u;
  json answers = json::array();
  // Each listing is given once, so the calls receive them in the order of the array.
  for (const auto& listing : listings)
    answers.push_back({{"argsContain", "/get-drivers"}, {"times", 1}, {"stdout", testing::DismDriverListing(listing)}});
  testing::ScriptStandin(u.m, "dism", answers);
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    DriverLayout layout = CaseLayout();
    // Calls the cleaning step directly, one time for each listing, without the rest of the
    // rollback.
    for (size_t i = 0; i < std::size(listings); ++i) run.Record(cleanDrivers(layout, {"zornvme.inf"}).message());
  });
  auto dism = u.DismCalls();
  ASSERT_EQ(dism.size(), std::size(listings));
  // The listing is the only call DISM sees, so no removal was started for any of them.
  for (const auto& call : dism) EXPECT_EQ(call.args, (std::vector<std::string>{"/image:c:\\", "/get-drivers"}));
  auto results = r.ResultLines();
  ASSERT_EQ(results.size(), std::size(listings));
  // The last result is left out of the loop, because finding nothing to remove is a success and is
  // checked on its own.
  for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_NE(results[i], "<nil>") << i;
  EXPECT_EQ(results.back(), "<nil>");
  EXPECT_TRUE(Has(r.log, "[info] found no derivers to delete\r\n")) << r.log;
}

// Whatever fails while the guest's hive is mounted, it is unmounted again.
TEST(UpdateDriver, HiveIsUnmountedOnEveryFailure) {
  // The current control set named by Select does not exist.
  UpdateMachine u("[Select]\n\"Current\"=dword:00000002\n[ControlSet001\\Services]\n");
  // Calls the four steps that read or edit the hive one after another. Each records its error and
  // adds " mounted" if the hive is still loaded, so one leak is seen at the step that caused it.
  testing::DriverRun r = u.Run([&](testing::DriverRun& run) {
    DriverLayout layout = CaseLayout();
    run.Record(cleanInboxNvme(layout).message() + (testing::SystemHiveMounted() ? " mounted" : ""));
    auto installed = isZornvmeInstalled(layout);
    run.Record(installed.error().message() + (testing::SystemHiveMounted() ? " mounted" : ""));
    auto path = findInboxNvmePath(layout);
    run.Record(path.error().message() + (testing::SystemHiveMounted() ? " mounted" : ""));
    run.Record(setStornvmeStartOverride(layout).message() + (testing::SystemHiveMounted() ? " mounted" : ""));
  });
  EXPECT_FALSE(Has(r.result, "mounted")) << r.result;
  EXPECT_FALSE(Has(r.result, "<nil>")) << r.result;
  // Four lines mean that all four steps ran; otherwise the two checks above could pass on an empty
  // result.
  EXPECT_EQ(std::count(r.result.begin(), r.result.end(), '\n'), 4) << r.result;
}

}  // namespace
}  // namespace brivel::plugin
