// ISO-mode calls of an image import, made by the agent under wine: the
// running system is an ISO environment (its SYSTEM key says isoMode), the
// agent runs from a directory of its own as brivel_new.exe, and the
// customer's Windows lies on another drive letter with SYSTEM and SOFTWARE
// hives that wine itself saved. The calls change the live system and wine's
// system directory, so ctest runs this test alone (RUN_SERIAL), and every
// change is put back on every way out.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/win32/fs_redirection.h"
#include "tests/support/paths.h"
#include "tests/win32/win32_test_util.h"
#include "utils/cpuid.h"
#include "utils/privilege.h"

using brivel::testing::kIsoServiceImage;

namespace brivel::win32_test {
namespace {

using nlohmann::json;

// A registry value of the live system changed for the life of the object;
// the earlier value (or its absence) comes back on every way out.
class LiveValue {
 public:
  LiveValue(HKEY root, const char* path, const char* name) : name_(name) {
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExA(key_, name, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      had_ = RegQueryValueExA(key_, name, nullptr, &type_, old_.data(), &size) == ERROR_SUCCESS;
    }
  }
  ~LiveValue() {
    if (key_ == nullptr) return;
    if (had_) {
      RegSetValueExA(key_, name_.c_str(), 0, type_, old_.data(), static_cast<DWORD>(old_.size()));
    } else {
      RegDeleteValueA(key_, name_.c_str());
    }
    RegCloseKey(key_);
  }
  LiveValue(const LiveValue&) = delete;
  LiveValue& operator=(const LiveValue&) = delete;

  void Set(DWORD value) {
    ASSERT_EQ(RegSetValueExA(key_, name_.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS)
        << name_;
  }
  void Set(const std::string& value) {
    ASSERT_EQ(RegSetValueExA(key_, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS)
        << name_;
  }
  void Remove() {
    LSTATUS st = RegDeleteValueA(key_, name_.c_str());
    ASSERT_TRUE(st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) << name_ << ": " << st;
  }

 private:
  std::string name_;
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = 0;
  std::vector<BYTE> old_;
};

// A program of wine's system directory replaced by a stand-in for the life
// of the object. wine prefers its own built-in program to a file of that
// name there, so the prefix's override list names it native meanwhile.
// Everything comes back on every way out. A 32-bit test on 64-bit Windows
// places the stand-in with the file-system redirection off: the agent starts
// the 64-bit System32's tool, and a redirected copy would land in SysWOW64.
class SystemStandin {
 public:
  SystemStandin(const std::string& name, const std::string& program)
      : native_(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", name.c_str()) {
    auto sysdir = platform::SystemDirectory();
    if (!sysdir.ok()) {
      ADD_FAILURE() << sysdir.error().message();
      return;
    }
    path_ = sysdir.value() + "\\" + name;
    backup_ = path_ + ".brivel-test";
    platform::win32::FsRedirectionOff native_files;
    // A run that was killed left the original beside the stand-in.
    if (FileExists(backup_)) MoveFileExA(backup_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
    moved_ = MoveFileExA(path_.c_str(), backup_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    EXPECT_TRUE(CopyFileA(program.c_str(), path_.c_str(), FALSE)) << path_ << ": " << GetLastError();
    native_.Set(std::string("native"));
  }
  ~SystemStandin() {
    if (path_.empty()) return;
    DeleteFileA(Ran().c_str());
    platform::win32::FsRedirectionOff native_files;
    DeleteFileA(path_.c_str());
    if (moved_) MoveFileExA(backup_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  SystemStandin(const SystemStandin&) = delete;
  SystemStandin& operator=(const SystemStandin&) = delete;

  // Where the stand-in (the child program under another name) writes the
  // command line it was started with. It is a program of the test's own
  // build, redirected as the test is, so the test finds it there as it is.
  std::string Ran() const { return path_ + ".ran"; }

 private:
  LiveValue native_;
  std::string path_, backup_;
  bool moved_ = false;
};

struct HiveValue {
  std::string key;  // relative to the hive's root
  std::string name;
  std::variant<std::string, DWORD> data;
};

// Writes a hive file wine can load: wine's RegLoadKey reads only its own
// format, so the keys are built under HKEY_CURRENT_USER and saved from
// there with RegSaveKey.
void WriteHive(const std::string& file, const std::vector<HiveValue>& values) {
  const std::string base = "Software\\brivel-test-hive-" + std::to_string(GetCurrentProcessId());
  for (const auto& v : values) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (base + "\\" + v.key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (const auto* text = std::get_if<std::string>(&v.data)) {
      RegSetValueExA(k, v.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                     static_cast<DWORD>(text->size() + 1));
    } else {
      const DWORD number = std::get<DWORD>(v.data);
      RegSetValueExA(k, v.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    }
    RegCloseKey(k);
  }
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &root), ERROR_SUCCESS);
  LSTATUS saved = RegSaveKeyA(root, file.c_str(), nullptr);
  RegCloseKey(root);
  RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, base.c_str());
  ASSERT_EQ(saved, ERROR_SUCCESS) << file;
}

// A hive file mounted by the test itself, under a name of its own, to read
// what reached the file; unmounted on every way out.
class HiveFile {
 public:
  explicit HiveFile(const std::string& file)
      : mount_("brivel-test-check-" + std::to_string(GetCurrentProcessId())) {
    LSTATUS st = RegLoadKeyA(HKEY_LOCAL_MACHINE, mount_.c_str(), file.c_str());
    loaded_ = st == ERROR_SUCCESS;
    EXPECT_TRUE(loaded_) << file << ": " << st;
  }
  ~HiveFile() {
    if (loaded_) RegUnLoadKeyA(HKEY_LOCAL_MACHINE, mount_.c_str());
  }
  HiveFile(const HiveFile&) = delete;
  HiveFile& operator=(const HiveFile&) = delete;

  std::optional<std::string> String(const std::string& key, const char* name) const {
    char buf[1024];
    DWORD size = sizeof(buf);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, (mount_ + "\\" + key).c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return std::string(buf);
  }
  std::optional<DWORD> Dword(const std::string& key, const char* name) const {
    DWORD v = 0;
    DWORD size = sizeof(v);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, (mount_ + "\\" + key).c_str(), name, RRF_RT_REG_DWORD, nullptr, &v, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return v;
  }

 private:
  std::string mount_;
  bool loaded_ = false;
};

bool KeyExists(HKEY root, const std::string& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::optional<DWORD> LiveSystemDword(const char* name) {
  DWORD v = 0;
  DWORD size = sizeof(v);
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM", name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return v;
}

std::string Read(const std::string& path) { return platform::ReadFile(path).value_or(""); }

// A file of UTF-16LE text holding ASCII, as plain text.
std::string ReadUtf16Ascii(const std::string& path) {
  std::string out;
  const std::string raw = Read(path);
  for (size_t i = 0; i + 1 < raw.size(); i += 2) out.push_back(raw[i]);
  return out;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

json Record(const std::string& name, const char* stage, int must_succeed, const json& params) {
  return {{"mustSucceed", must_succeed}, {"needReboot", 0},          {"name", name},
          {"stage", stage},              {"frequency", "Frequency_FirstStart"}, {"params", params}};
}

// A record the ISO-mode calls queue for the guest's first boot.
json Queued(const std::string& name, const std::vector<std::string>& params) {
  return Record(name, "Main", 0, params);
}

json ListRecord(const std::string& name) { return Record(name, "IsoInit", 1, nullptr); }

struct CallResult {
  std::string out;
  DWORD exit_code = 0;
};

class IsoModeUnderWine : public ScratchDir {
 protected:
  static constexpr char kProduct[] = "Windows Server 2019 Datacenter";

  void SetUp() override {
    ScratchDir::SetUp();
    if (!RunningOnWine()) GTEST_SKIP() << "changes the live system: wine only";
    // On Xen the agent hands every call to its older copy.
    std::string vendor = utils::GetHyperVisorVendorId();
    for (char& c : vendor) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (vendor.find("kvm") == std::string::npos) GTEST_SKIP() << "the host's hypervisor is " << vendor;

    iso_ = Path("iso\\zorvik\\brivel");
    agent_ = iso_ + "\\brivel_new.exe";
    ASSERT_TRUE(platform::CreateDirectories(iso_ + "\\kvm\\win10\\amd64").ok());
    ASSERT_TRUE(CopyFileA(AgentPath().c_str(), agent_.c_str(), FALSE)) << GetLastError();
    const json iso_init = {{"plugins", {ListRecord("Plugin_IsoInit_CopyApps"), ListRecord("Plugin_IsoInit_CreateBrivel")}}};
    WriteTestFile(iso_ + "\\IsoInit", iso_init.dump());
    WriteTestFile(iso_ + "\\kvm\\win10\\amd64\\viostor.sys", "virtio storage");

    drive_ = std::make_unique<MappedDrive>(Path("guest"));
    guest_ = drive_->root();
    ASSERT_FALSE(guest_.empty()) << "no drive letter for the guest";
    for (const char* dir : {"Windows\\System32\\config", "Windows\\System32\\drivers", "Windows\\Setup\\State",
                            "Program Files", "ProgramData\\zorvik\\brivel"})
      ASSERT_TRUE(platform::CreateDirectories(guest_ + dir).ok()) << dir;
    WriteTestFile(guest_ + "Windows\\Setup\\State\\State.ini", "[State]\r\nImageState=IMAGE_STATE_COMPLETE\r\n");
    // Saving and loading hives needs these, on wine as on Windows.
    for (const char* privilege : {"SeBackupPrivilege", "SeRestorePrivilege"})
      ASSERT_FALSE(utils::EnablePrivilege(privilege, true)) << privilege;
    const std::string set = "ControlSet001\\";
    ASSERT_NO_FATAL_FAILURE(
        WriteHive(GuestHive("SYSTEM"),
                  {{"Select", "Current", DWORD{1}},
                   {set + "Control\\ComputerName\\ActiveComputerName", "ComputerName", std::string("OLDNAME")},
                   {set + "Control\\ComputerName\\ComputerName", "ComputerName", std::string("OLDNAME")},
                   {set + "Services\\Tcpip\\Parameters", "Hostname", std::string("oldname")}}));
    const std::string version = "Microsoft\\Windows NT\\CurrentVersion";
    ASSERT_NO_FATAL_FAILURE(
        WriteHive(GuestHive("SOFTWARE"), {{version, "ProductName", std::string(kProduct)},
                                          {version, "BuildLabEx", std::string("17763.1.amd64fre.rs5_release.180914-1434")}}));
  }

  void TearDown() override {
    drive_.reset();
    ScratchDir::TearDown();
  }

  std::string GuestHive(const std::string& name) const { return guest_ + "Windows\\System32\\config\\" + name; }
  std::string GuestFile(const std::string& name) const { return guest_ + "ProgramData\\zorvik\\brivel\\" + name; }

  CallResult Call(const std::vector<std::string>& args) {
    platform::ProcessSpec spec;
    spec.program = agent_;
    spec.args = args;
    platform::ProcessResult r = platform::RunProcess(spec);
    EXPECT_TRUE(!r.error || r.error.exit_status()) << r.error.message();
    CallResult c;
    c.out = r.std_out;
    c.exit_code = static_cast<DWORD>(r.error.exit_status().value_or(0));
    // Every way out of the agent unmounts the guest's hives.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "_SYSTEM"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "_SOFTWARE"));
    return c;
  }

  std::string Log() const {
    std::string all;
    auto entries = platform::ListDirectory(GuestFile("log"));
    if (!entries.ok()) return all;
    for (const auto& e : entries.value()) all += Read(GuestFile("log\\" + e.name));
    return all;
  }

  std::string iso_, agent_, guest_;
  std::unique_ptr<MappedDrive> drive_;
};

TEST_F(IsoModeUnderWine, AnImportsCallsInstallTheAgentQueueAndEditTheGuestHive) {
  LiveValue iso_mode(HKEY_LOCAL_MACHINE, "SYSTEM", "isoMode");
  ASSERT_NO_FATAL_FAILURE(iso_mode.Set(DWORD{1}));
  LiveValue iso_init(HKEY_LOCAL_MACHINE, "SYSTEM", "brivel.inst");
  ASSERT_NO_FATAL_FAILURE(iso_init.Remove());
  SystemStandin dism("dism.exe", ChildPath());
  // Left by an earlier series of calls on this disk.
  WriteTestFile(GuestFile("GSHELL_Main"), json({{"plugins", {Queued("Plugin_Main_ConfigDisk", {"disk"})}}}).dump());

  // The first call installs the agent into the guest, then its drivers.
  CallResult init = Call({"initialize", "windowsxxx", "hvm"});
  EXPECT_EQ(init.out, "0:success") << Log();
  EXPECT_EQ(init.exit_code, 0u);
  EXPECT_EQ(LiveSystemDword("brivel.inst"), std::optional<DWORD>(1));
  EXPECT_FALSE(FileExists(GuestFile("GSHELL_Main")));
  EXPECT_EQ(Read(GuestFile("brivel_new.exe")), Read(agent_));
  EXPECT_EQ(Read(GuestFile("IsoInit")), Read(iso_ + "\\IsoInit"));
  EXPECT_EQ(Read(guest_ + "Windows\\System32\\drivers\\viostor.sys"), "virtio storage");
  const std::string dism_line = ReadUtf16Ascii(dism.Ran());
  const std::string image(1, static_cast<char>(std::tolower(guest_[0])));
  EXPECT_NE(dism_line.find(" /image:" + image + ":\\ /add-driver /driver:" + iso_ + "/kvm/win10/amd64 /Recurse "
                           "/ForceUnsigned"),
            std::string::npos)
      << dism_line;

  CallResult ntp = Call({"config", "windowsXXX", "ntp", "10.0.0.1"});
  EXPECT_EQ(ntp.out, "0:success");
  EXPECT_EQ(ntp.exit_code, 0u);

  // Cut to a computer name's 15 bytes in the hive; queued whole for the boot.
  const std::string name = "WINE-GUEST-0123456789";
  CallResult hostname = Call({"config", "windowsXXX", "hostname", name});
  EXPECT_EQ(hostname.out, "0:success") << Log();
  EXPECT_EQ(hostname.exit_code, 0u);

  // Command words are exact: nothing is queued.
  CallResult wrong = Call({"config", "windowsXXX", "Ntp", "10.0.0.1"});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(wrong.out, m, std::regex("(-?[0-9]+):failed"))) << wrong.out;
  EXPECT_NE(std::stoi(m[1]), 0);
  EXPECT_EQ(wrong.exit_code, static_cast<DWORD>(std::stoi(m[1])));

  const json queue = json::parse(Read(GuestFile("GSHELL_Main")), nullptr, false);
  EXPECT_EQ(queue, json({{"plugins",
                          {Queued("Plugin_Main_ConfigNtp", {"ntp", "10.0.0.1"}),
                           Queued("Plugin_Main_ConfigHostname", {"hostname", name})}}}))
      << queue.dump();

  {
    HiveFile system(GuestHive("SYSTEM"));
    const std::string set = "ControlSet001\\";
    const std::string service = set + "Services\\brivel";
    EXPECT_EQ(system.String(service, "ImagePath"), std::string(kIsoServiceImage));
    EXPECT_EQ(system.String(service, "DisplayName"), std::string("brivel service"));
    EXPECT_EQ(system.String(service, "ObjectName"), std::string("LocalSystem"));
    EXPECT_EQ(system.Dword(service, "start"), std::optional<DWORD>(2));
    EXPECT_EQ(system.Dword(service, "type"), std::optional<DWORD>(16));
    EXPECT_EQ(system.Dword(set + "Services\\stornvme\\Parameters", "IoTimeoutValue"), std::optional<DWORD>(65535));
    const std::string cut = name.substr(0, 15);
    EXPECT_EQ(system.String(set + "Control\\ComputerName\\ActiveComputerName", "ComputerName"), cut);
    EXPECT_EQ(system.String(set + "Control\\ComputerName\\ComputerName", "ComputerName"), cut);
    EXPECT_EQ(system.String(set + "Services\\Tcpip\\Parameters", "Hostname"), cut);
    EXPECT_EQ(system.String(set + "Services\\Tcpip\\Parameters", "NV Hostname"), cut);
  }
  {
    // Read, never written.
    HiveFile software(GuestHive("SOFTWARE"));
    EXPECT_EQ(software.String("Microsoft\\Windows NT\\CurrentVersion", "ProductName"), std::string(kProduct));
  }

  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "IsStageIsoInitCalled [false] Config is {IsIsoMode: true; systemdisk: " + image),
            1u)
      << log;
  EXPECT_EQ(CountOf(log, "IsStageIsoInitCalled [true]"), 3u) << log;
  EXPECT_EQ(CountOf(log, "Start Execute plugin Plugin_IsoInit_CopyApps"), 1u) << log;
  EXPECT_EQ(CountOf(log, "[info] The last residual GSHELL_Main has been removed \r\n"), 1u) << log;
  EXPECT_EQ(CountOf(log, "[error] AddPluginToCfg error: unsupported command\r\n"), 1u) << log;
}

}  // namespace
}  // namespace brivel::win32_test
