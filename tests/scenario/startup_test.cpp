// The agent's start-up in emulated machines: command-line records, guest
// detection, the configuration cache and where the log goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/agent_run.h"
#include "tests/support/hives.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;


// Every log file of the data directory on `drive`, concatenated by name.
std::string LogOf(const TestMachine& m, char drive) {
  // With an error code the iterator of a missing directory is simply empty, so a drive without a
  // log gives ""; a test below relies on that. Directory order is not defined, hence the sort,
  // which also puts the day files in date order.
  std::string dir = m.Host(DataDirOn(drive) + "\\log");
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += ReadHostFile(f);
  return all;
}

// An empty argument leaves its value out of the hive instead of writing an empty one, so a case
// can stand for a guest that lacks it.
std::string SoftwareHive(const std::string& product, const std::string& build_lab) {
  std::string text = "[Microsoft\\Windows NT\\CurrentVersion]\n";
  if (!product.empty()) text += "\"ProductName\"=\"" + product + "\"\n";
  if (!build_lab.empty()) text += "\"BuildLabEx\"=\"" + build_lab + "\"\n";
  return text;
}

// A running Windows on `drive` with the given SYSTEM hive text, and a
// serial console (the file "com1" of the machine directory).
void AddRunningSystem(TestMachine& m, char drive, const std::string& system_text) {
  m.AddWindowsTree(drive);
  WriteHive(m, HivePath(drive, "SYSTEM"), system_text);
  m.settings()["systemDrive"] = std::string(1, drive);
  m.settings()["serialPort"] = "com1";
  std::ofstream(m.root() + "/com1").flush();
}

// An ISO environment on X: (its SYSTEM hive says isoMode 1) with the agent
// at X:\zorvik\brivel\brivel_new.exe, on KVM, whose IsoInit stage has run:
// the calls here only start up.
void MakeIsoEnvironment(TestMachine& m) {
  AddRunningSystem(m, 'x',
                   std::string(kBasicSystemHive) + "[]\n\"isoMode\"=dword:00000001\n\"brivel.inst\"=dword:1\n");
  m.settings()["hypervisorSignature"] = "KVMKVMKVM";
}

AgentResult RunIso(TestMachine& m, std::vector<std::string> args) {
  AgentRun run;
  run.args = std::move(args);
  run.place_at = "X:\\zorvik\\brivel\\brivel_new.exe";
  return RunAgent(BRIVEL_AGENT_BINARY, m, run);
}

AgentResult RunMain(TestMachine& m, std::vector<std::string> args) {
  AgentRun run;
  run.args = std::move(args);
  return RunAgent(BRIVEL_AGENT_BINARY, m, run);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// There is no SOFTWARE hive, so loading the configuration would log an error, as
// MainModeWithoutGuestRegistryLogsLoadConfigError shows. That no such record appears means a run
// without arguments stops earlier.
TEST(Startup, NoArgumentLogsInvalidParameterAndLoadsNothing) {
  TestMachine m;
  AddRunningSystem(m, 'c', kBasicSystemHive);
  AgentResult r = RunMain(m, {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.std_out, "");
  std::string log = LogOf(m, 'c');
  EXPECT_TRUE(Contains(log, "[info] brivel started, Version:")) << log;
  EXPECT_TRUE(Contains(log, ",GitHash:")) << log;
  EXPECT_TRUE(Contains(log, "[error] invalid parameter\r\n")) << log;
  EXPECT_FALSE(Contains(log, "LoadConfig")) << log;
}

// set_passwd_auth merely contains "passwd", yet the whole command line is replaced by a fixed
// text. Not even the argument's name may reach the log.
TEST(Startup, CommandLineWithPasswordIsMasked) {
  TestMachine m;
  AddRunningSystem(m, 'c', kBasicSystemHive);
  AgentResult r = RunMain(m, {"config", "windowsxxx", "set_passwd_auth", "1"});
  EXPECT_EQ(r.exit_code, 0);
  std::string log = LogOf(m, 'c');
  EXPECT_TRUE(Contains(log,
                       "[info] parameter:X:\\zorvik\\brivel\\brivel_new.exe config windowsXXX passwd "
                       "<user_name> <password>\r\n"))
      << log;
  EXPECT_FALSE(Contains(log, "set_passwd_auth")) << log;
}

// The SOFTWARE hive lets the configuration load, so the unknown word is the one odd thing here: it
// is logged, but is no error. Outside ISO mode no cache file may appear.
TEST(Startup, OtherArgumentOutsideIsoModeEndsQuietly) {
  TestMachine m;
  AddRunningSystem(m, 'c', kBasicSystemHive);
  WriteHive(m, HivePath('c', "SOFTWARE"), SoftwareHive("Windows Server 2019 Datacenter", ""));
  AgentResult r = RunMain(m, {"hello"});
  EXPECT_EQ(r.exit_code, 0);
  std::string log = LogOf(m, 'c');
  EXPECT_TRUE(Contains(log, " parameter:")) << log;
  EXPECT_TRUE(Contains(log, " hello\r\n")) << log;
  EXPECT_FALSE(Contains(log, "[error]")) << log;
  EXPECT_FALSE(m.Exists("C:\\Windows\\System32\\ConfigCache.json"));
}

// Both drives hold a Windows with its own SOFTWARE hive, and c comes first in the alphabet;
// systemDrive, set to d by AddRunningSystem, must decide where the log goes.
TEST(Startup, MainModeUsesTheRunningSystemsDiskEvenWithAnotherWindows) {
  TestMachine m;
  m.AddWindowsTree('c');
  WriteHive(m, HivePath('c', "SOFTWARE"), SoftwareHive("Windows 10 Pro", ""));
  AddRunningSystem(m, 'd', kBasicSystemHive);
  WriteHive(m, HivePath('d', "SOFTWARE"), SoftwareHive("Windows Server 2022 Datacenter", ""));
  AgentResult r = RunMain(m, {"hello"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(LogOf(m, 'd'), "[pid=")) << "log must be on d:";
  EXPECT_EQ(LogOf(m, 'c'), "");
  EXPECT_FALSE(Contains(LogOf(m, 'd'), "[error]")) << LogOf(m, 'd');
}

// The error is logged but the exit code stays 0; in ISO mode a missing guest registry ends the
// process with 2, see GuestOnZOnlyIsNeverFound.
TEST(Startup, MainModeWithoutGuestRegistryLogsLoadConfigError) {
  TestMachine m;
  AddRunningSystem(m, 'c', kBasicSystemHive);  // no SOFTWARE hive
  AgentResult r = RunMain(m, {"hello"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(LogOf(m, 'c'), "[error] LoadConfig error: ")) << LogOf(m, 'c');
}

// The first three fields build the guest, the rest are what ConfigCache.json must say about it;
// support is its supportstandard field.
struct GuestCase {
  const char* product;
  const char* build_lab;
  bool syswow64;
  const char* arch;
  const char* version;
  const char* driver_dir;
  bool support;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case is printed as the
// raw bytes of the struct.
void PrintTo(const GuestCase& c, std::ostream* os) { *os << '"' << c.product << '"'; }

class IsoGuestDetection : public ::testing::TestWithParam<GuestCase> {};

TEST_P(IsoGuestDetection, WritesTheCache) {
  const GuestCase& c = GetParam();
  TestMachine m;
  MakeIsoEnvironment(m);
  m.settings()["hypervisorSignature"] = "KVMKVMKVM\0\0\0";
  m.AddWindowsTree('c');
  if (c.syswow64) fs::create_directories(m.Host("C:\\Windows\\SysWOW64"));
  WriteHive(m, HivePath('c', "SOFTWARE"), SoftwareHive(c.product, c.build_lab));

  AgentResult r = RunIso(m, {"hello"});
  EXPECT_EQ(r.exit_code, 0) << r.std_err;
  std::string log = LogOf(m, 'c');
  EXPECT_TRUE(Contains(log, "[pid=")) << "the log goes to the guest disk";
  EXPECT_TRUE(Contains(log, ",iso=1]")) << log;
  EXPECT_FALSE(Contains(log, "[error]")) << log;

  auto cache = nlohmann::json::parse(m.ReadFile("X:\\zorvik\\brivel\\ConfigCache.json"));
  EXPECT_EQ(cache["isIsoMode"], true);
  // The drive letter is kept as its character code: 99 is 'c'.
  EXPECT_EQ(cache["guestSystemDisk"], 99);
  EXPECT_EQ(cache["arch"], c.arch);
  EXPECT_EQ(cache["version"], c.version);
  EXPECT_EQ(cache["driverDir"], c.driver_dir);
  EXPECT_EQ(cache["productName"], c.product);
  EXPECT_EQ(cache["supportstandard"], c.support);
  // The length is given because the text holds NULs: 9 letters and 3 NULs make 12 bytes, and
  // without it the string would end after 9.
  EXPECT_EQ(cache["hyperVisorVendorId"], std::string("KVMKVMKVM\0\0\0", 12));
  // Compact, in field order.
  std::string text = m.ReadFile("X:\\zorvik\\brivel\\ConfigCache.json");
  // Checked on the text, since the parsed object keeps neither the order of fields nor the
  // spacing. rfind from position 0 is a prefix test.
  EXPECT_EQ(text.rfind("{\"isIsoMode\":true,\"guestSystemDisk\":99,\"arch\":", 0), 0u) << text;
}

// GoogleTest takes only letters, digits and underscores in these names and refuses duplicates, so
// other characters become '_' and the index is added: the first case is win7_amd64_0. The cast
// matters, as isalnum is undefined for negative char values.
std::string CaseName(const ::testing::TestParamInfo<GuestCase>& info) {
  std::string name = std::string(info.param.version) + "_" + info.param.arch;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + std::to_string(info.index);
}

// The cases pair the two sources of the architecture. The first has only the build string, with
// amd64fre. The second has no build string, and SysWOW64 gives amd64. In the third they disagree,
// and x86fre wins over the directory. The last has neither, nor a product name, and gets x86, 2019
// and win10.
INSTANTIATE_TEST_SUITE_P(
    Releases, IsoGuestDetection,
    ::testing::Values(
        GuestCase{"Windows Server 2008 R2 Enterprise", "7601.24544.amd64fre.win7sp1_ldr.200109-0651", false,
                  "amd64", "win7", "win7", false},
        GuestCase{"Windows Server 2016 Datacenter", "", true, "amd64", "2016", "win10", true},
        GuestCase{"Windows 7 Professional", "7601.17514.x86fre.win7sp1_rtm.101119-1850", true, "x86", "win7",
                  "win7", false},
        GuestCase{"", "", false, "x86", "2019", "win10", false}),
    CaseName);

// z has the full Windows tree and c just an empty config directory, yet c is chosen.
TEST(IsoStartup, GuestOnZOnlyIsNeverFound) {
  TestMachine m;
  MakeIsoEnvironment(m);
  m.AddWindowsTree('z');
  m.AddDrive('c');
  fs::create_directories(m.Host("C:\\Windows\\System32\\config"));
  AgentResult r = RunIso(m, {"hello"});
  // The answer is c, whose registry is missing: the process ends with the
  // error's code and no exit line.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.std_out, "");
  std::string log = LogOf(m, 'c');
  EXPECT_TRUE(Contains(log, "[error] BRIVEL_REPORT_ERROR:registry_access_error RegLoadKey err:")) << log;
  EXPECT_TRUE(Contains(log, "[error] getGuestOsInfo failed ")) << log;
}

// Keys in other letter case and an unknown key are accepted, and the file must stay byte for byte
// the same. The cached disk is 100, 'd', unlike the real one, so a rewritten cache would differ.
TEST(IsoStartup, CacheIsUsedUnchanged) {
  TestMachine m;
  MakeIsoEnvironment(m);
  m.AddWindowsTree('c');  // no SOFTWARE hive: detection would fail
  const std::string cached =
      R"({"isisomode":true,"GUESTSYSTEMDISK":100,"arch":"amd64","driverDir":"win10","version":"2019",)"
      R"("hyperVisorVendorId":"ZorvikKVM","productName":"x","supportstandard":false,"extra":1})";
  m.WriteFile("X:\\zorvik\\brivel\\ConfigCache.json", cached);
  AgentResult r = RunIso(m, {"hello"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(m.ReadFile("X:\\zorvik\\brivel\\ConfigCache.json"), cached);
  std::string log = LogOf(m, 'c');  // SystemDisk is still the detected c
  EXPECT_TRUE(Contains(log, " parameter:")) << log;
  EXPECT_FALSE(Contains(log, "[error]")) << log;
}

// The disk is a string where a number is expected. The cache is dropped for that, detection reads
// the SOFTWARE hive, and the file is rewritten with 99.
TEST(IsoStartup, BrokenCacheMeansFreshDetection) {
  TestMachine m;
  MakeIsoEnvironment(m);
  m.AddWindowsTree('c');
  WriteHive(m, HivePath('c', "SOFTWARE"), SoftwareHive("Windows Server 2022 Datacenter", "x.amd64fre"));
  m.WriteFile("X:\\zorvik\\brivel\\ConfigCache.json", R"({"guestSystemDisk":"c"})");
  AgentResult r = RunIso(m, {"hello"});
  EXPECT_EQ(r.exit_code, 0);
  auto cache = nlohmann::json::parse(m.ReadFile("X:\\zorvik\\brivel\\ConfigCache.json"));
  EXPECT_EQ(cache["guestSystemDisk"], 99);
  EXPECT_EQ(cache["version"], "2022");
}

// The command line serves as the message, since start-up logs it. Under language 0804, Chinese,
// the 4 GBK bytes become 6 bytes of UTF-8; under 0409, English, the same bytes pass unchanged.
TEST(Logging, GbkMessagesBecomeUtf8OnChineseSystems) {
  const std::string gbk = "\xc4\xe3\xba\xc3";  // two characters in GBK
  const std::string utf8 = "\xe4\xbd\xa0\xe5\xa5\xbd";
  for (const char* lang : {"0409", "0804"}) {
    TestMachine m;
    AddRunningSystem(m, 'c',
                     std::string(kBasicSystemHive) + "[ControlSet001\\Control\\Nls\\Language]\n\"Default\"=\"" +
                         lang + "\"\n");
    RunMain(m, {"x" + gbk, "plain"});
    std::string log = LogOf(m, 'c');
    std::string want = std::string(lang) == "0804" ? utf8 : gbk;
    EXPECT_TRUE(Contains(log, " x" + want + " plain\r\n")) << lang << ": " << log;
  }
}

TEST(Logging, OldFilesAreRemovedWhenTheDayFileOpens) {
  TestMachine m;
  AddRunningSystem(m, 'c', kBasicSystemHive);
  const std::string dir = kProg + "\\log\\";
  m.WriteFile(dir + "brivel.20200101.log", "old");
  m.WriteFile(dir + "brivel.20200102.log", "recent");
  auto now = fs::file_time_type::clock::now();
  // Age goes by modification time, not by the date in the name: both names are from 2020, yet the
  // file 29 days old stays and the one 31 days old goes. The times are set after WriteFile, which
  // would reset them.
  fs::last_write_time(m.Host(dir + "brivel.20200101.log"), now - std::chrono::hours(24 * 31));
  fs::last_write_time(m.Host(dir + "brivel.20200102.log"), now - std::chrono::hours(24 * 29));
  RunMain(m, {});
  EXPECT_FALSE(m.Exists(dir + "brivel.20200101.log"));
  EXPECT_TRUE(m.Exists(dir + "brivel.20200102.log"));
}

TEST(Logging, SerialConsoleAbsentAndPresent) {
  {
    TestMachine m;
    AddRunningSystem(m, 'c', kBasicSystemHive);
    m.settings().erase("serialPort");
    AgentResult r = RunMain(m, {});
    std::string log = LogOf(m, 'c');
    // The failure to open the port must be the very first record, ahead of the start-up line, and
    // is told on stderr as well.
    std::string first = log.substr(0, log.find("\r\n"));
    EXPECT_TRUE(Contains(first, "[error] Open SerialPort error:")) << log;
    EXPECT_TRUE(Contains(r.std_err, "openning serial port")) << r.std_err;
  }
  {
    TestMachine m;
    AddRunningSystem(m, 'c', kBasicSystemHive);
    RunMain(m, {});
    std::string log = LogOf(m, 'c');
    EXPECT_FALSE(Contains(log, "Open SerialPort error")) << log;
    // The console gets the same bytes as the log file; AddRunningSystem created it empty.
    EXPECT_EQ(ReadHostFile(m.root() + "/com1"), log);
  }
}

}  // namespace
}  // namespace brivel::testing
