// Registering a service in a large offline SYSTEM hive, and the guest
// detection that reads a large SOFTWARE hive, as an ISO-mode call does them.
// Usage: bench_hive SIZE_MIB [RUNS]   generated hives of about that size
//        bench_hive real [RUNS]       the SYSTEM hive Windows wrote
//                                     (tests/data/realdata/SYSTEM), beside a
//                                     generated 1 MiB SOFTWARE hive
// Prints one line per measure: name, median seconds, the hive's size.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/common/regf_values.h"
#include "platform/files.h"
#include "tests/support/hives.h"
#include "tests/support/real_hives.h"
#include "tests/support/test_machine.h"
#include "tools/hivegen/hive_file.h"
#include "utils/reg.h"

namespace {

using brivel::hivegen::HiveKey;
using brivel::hivegen::HiveTree;
using brivel::hivegen::HiveValue;
using brivel::testing::HivePath;
using brivel::testing::TestMachine;

HiveValue Sz(std::string name, const std::string& text) {
  return {std::move(name), brivel::hivegen::kRegSz, brivel::platform::EncodeSz(text)};
}
HiveValue Dword(std::string name, uint32_t v) {
  return {std::move(name), brivel::hivegen::kRegDword, brivel::platform::EncodeDword(v)};
}
HiveValue Binary(std::string name, size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  return {std::move(name), brivel::hivegen::kRegBinary, std::move(data)};
}

// Approximate bytes a key with these values takes in a hive file: its
// cells rounded to 8 and its place in its parent's subkey list.
size_t CellBytes(size_t n) { return (n + 4 + 7) / 8 * 8; }
size_t KeyBytes(const HiveKey& key) {
  size_t leaf = key.path.size() - std::min(key.path.size(), key.path.rfind('\\') + 1);
  size_t bytes = CellBytes(76 + leaf) + 8 + CellBytes(4 * key.values.size());
  for (const auto& v : key.values) {
    bytes += CellBytes(20 + v.name.size());
    if (v.data.size() > 4) bytes += CellBytes(v.data.size());
  }
  return bytes;
}

// Fills `tree` below `base` with groups of keys carrying values of the
// sizes real drivers and classes carry, until it holds about `target` bytes.
// Sets of packages keep each key's subkey list short, as in a real hive
// (hivex leaves the old list behind at every new subkey).
void Fill(HiveTree& tree, const std::string& base, size_t target) {
  size_t bytes = 0;
  for (const auto& k : tree) bytes += KeyBytes(k);
  char name[96];
  for (int group = 0; bytes < target; ++group) {
    for (int item = 0; item < 25 && bytes < target; ++item) {
      std::snprintf(name, sizeof(name), "%s\\set%03d\\pkg%04d.inf_amd64_%08x\\dev%02d", base.c_str(), group / 40,
                    group, static_cast<unsigned>(group * 2654435761u), item % 25);
      HiveKey key{name,
                  {Sz("DriverDesc", "Example device " + std::to_string(item) + " of package " + std::to_string(group)),
                   Sz("ProviderName", "Example Hardware Provider Incorporated"),
                   Sz("InfPath", "oem" + std::to_string(group) + ".inf"), Dword("Flags", 0x10),
                   Binary("Configuration", 320 + static_cast<size_t>(item % 7) * 64)}};
      bytes += KeyBytes(key);
      tree.push_back(std::move(key));
    }
  }
}

HiveTree GuestSystem(size_t target) {
  HiveTree tree{{"Select", {Dword("Current", 1), Dword("Default", 1), Dword("LastKnownGood", 1)}},
                {"ControlSet001\\Control\\Nls\\Language", {Sz("Default", "0409")}},
                {"ControlSet001\\Services\\Tcpip\\Parameters", {Sz("Hostname", "guest-01")}}};
  // A real system has some hundreds of services beside the agent's.
  for (int i = 0; i < 600; ++i) {
    std::string svc = "ControlSet001\\Services\\svc" + std::to_string(i);
    tree.push_back({svc,
                    {Dword("Type", 1), Dword("Start", 3), Dword("ErrorControl", 1),
                     Sz("ImagePath", "\\SystemRoot\\System32\\drivers\\svc" + std::to_string(i) + ".sys"),
                     Sz("DisplayName", "Example service " + std::to_string(i)), Binary("FailureActions", 20)}});
    tree.push_back({svc + "\\Parameters", {Dword("BusyWait", 0)}});
  }
  Fill(tree, "DriverDatabase\\DriverPackages", target);
  return tree;
}

HiveTree GuestSoftware(size_t target) {
  HiveTree tree{{"Microsoft\\Windows NT\\CurrentVersion",
                 {Sz("ProductName", "Windows Server 2019 Datacenter"), Sz("CurrentBuild", "17763"),
                  Sz("BuildLabEx", "17763.1.amd64fre.rs5_release.180914-1434")}},
                {"Microsoft\\Windows\\CurrentVersion\\Setup\\State", {Sz("ImageState", "IMAGE_STATE_COMPLETE")}}};
  Fill(tree, "Classes\\Installer\\Components", target);
  return tree;
}

double Seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_hive: %s\n", what.c_str());
  std::exit(1);
}

void Check(const brivel::Error& err, const std::string& what) {
  if (err) Fail(what + ": " + err.message());
}

// The floor any whole-file mount and write stands on: reading the hive file
// and writing it to a new flushed file.
void CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) Fail("copy " + from);
  std::vector<char> buf(1 << 20);
  ssize_t n;
  while ((n = read(in, buf.data(), buf.size())) > 0) {
    if (write(out, buf.data(), static_cast<size_t>(n)) != n) Fail("copy " + from);
  }
  if (fsync(out) != 0) Fail("flush " + to);
  close(in);
  close(out);
  unlink(to.c_str());
}

off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Writes the hive `make` fills to about `target` bytes of file: the estimate
// is corrected once by the size the first file came to (hivex leaves old
// value and subkey lists behind while it builds).
void WriteSized(const std::string& path, HiveTree (*make)(size_t), size_t target) {
  Check(brivel::hivegen::WriteHiveFile(path, make(target)), "write " + path);
  double ratio = static_cast<double>(FileSize(path)) / static_cast<double>(target);
  if (ratio > 0.9 && ratio < 1.1) return;
  Check(brivel::hivegen::WriteHiveFile(path, make(static_cast<size_t>(static_cast<double>(target) / ratio))),
        "write " + path);
}

void Report(const char* name, const std::vector<double>& runs, const std::string& hive) {
  std::printf("%s %.6f %lld\n", name, Median(runs), static_cast<long long>(FileSize(hive)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_hive SIZE_MIB|real [RUNS]");
  // Each call of the agent is a new process whose hive buffers are fresh
  // memory. A fixed threshold keeps glibc from serving the later calls of
  // this loop from memory an earlier one touched, which it would do for
  // buffers below 32 MiB only.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const bool real = std::string(argv[1]) == "real";
  const size_t target = (real ? 1 : std::strtoul(argv[1], nullptr, 10)) << 20;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  TestMachine machine;
  machine.AddWindowsTree('x');
  machine.AddWindowsTree('c');
  brivel::testing::WriteHive(machine, HivePath('x', "SYSTEM"),
                             "[Select]\n\"Current\"=dword:00000001\n[ControlSet001\\Services]\n"
                             "[]\n\"isoMode\"=dword:00000001\n");
  const std::string system = machine.Host(HivePath('c', "SYSTEM"));
  const std::string software = machine.Host(HivePath('c', "SOFTWARE"));
  if (real) {
    brivel::testing::UnpackRealHive(machine, "SYSTEM", HivePath('c', "SYSTEM"));
  } else {
    WriteSized(system, GuestSystem, target);
  }
  WriteSized(software, GuestSoftware, target);
  machine.settings()["systemDrive"] = "x";
  machine.settings()["hypervisorSignature"] = "KVMKVMKVM";
  // The configuration cache lies in the program directory.
  machine.settings()["agentPath"] = "X:\\zorvik\\brivel\\brivel_new.exe";
  machine.WriteFile("X:\\zorvik\\brivel\\readme.txt", "");
  machine.Activate();

  std::vector<double> mount, create, unmount, whole, copy, detect, copy_software;
  for (int i = 0; i < runs; ++i) {
    copy.push_back(Seconds([&] { CopyFile(system, system + ".copy"); }));
    whole.push_back(Seconds([&] {
      std::optional<brivel::utils::MountedHive> hive;
      mount.push_back(Seconds([&] {
        auto m = brivel::utils::MountedHive::System('c');
        if (!m.ok()) Fail("mount SYSTEM: " + m.error().message());
        hive.emplace(std::move(m).value());
      }));
      create.push_back(Seconds([&] {
        Check(brivel::utils::CreateServiceByReg("brivel", "brivel service",
                                                "\"C:\\ProgramData\\zorvik\\brivel\\brivel.exe\" service", 2, 16),
              "CreateServiceByReg");
      }));
      unmount.push_back(Seconds([&] { Check(hive->Unmount(), "unmount SYSTEM"); }));
    }));
    copy_software.push_back(Seconds([&] { CopyFile(software, software + ".copy"); }));
    // Without the cached configuration the detection reads the guest again.
    Discard(brivel::platform::RemoveFile("X:\\zorvik\\brivel\\ConfigCache.json"));
    detect.push_back(Seconds([&] { Check(brivel::config::LoadConfig(), "LoadConfig"); }));
  }
  if (brivel::config::globalCfg.ProductName != "Windows Server 2019 Datacenter")
    Fail("detection read \"" + brivel::config::globalCfg.ProductName + "\"");
  auto service = brivel::testing::ReadHiveString(machine, HivePath('c', "SYSTEM"),
                                                 "ControlSet001\\Services\\brivel", "ImagePath");
  if (!service) Fail("the service did not reach the SYSTEM file");

  Report("service_whole", whole, system);
  Report("service_mount", mount, system);
  Report("service_create", create, system);
  Report("service_unmount", unmount, system);
  Report("system_copy", copy, system);
  Report("detect", detect, software);
  Report("software_copy", copy_software, software);
  return 0;
}
