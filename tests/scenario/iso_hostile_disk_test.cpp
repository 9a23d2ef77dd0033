// ISO-mode calls against what an image's owner or a careless orchestrator
// controls: the call's own arguments, the guest's product name, its driver
// keys and its SYSTEM hive. The orchestrator reads only the exit line and
// code, so each case checks that line, that nothing is queued or run that
// the answer does not tell, and that the guest's files are as the answer says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/regf_log.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/hives.h"
#include "tests/support/iso_machine.h"
#include "tests/support/regf_logs.h"
#include "tests/support/standins.h"

namespace brivel::testing {
namespace {

const std::vector<std::string> kTools = {"cmd.exe", "dism.exe"};
const std::string kQueue = "GSHELL_Main";
constexpr int kInvalidParameter = 87;
constexpr int kBadDb = 1009;
constexpr int kRegistryCorrupt = 1015;
constexpr uint64_t kMiB = uint64_t{1} << 20;
// Base64 of [{"installType":"upgrade","name":"nvme"}].
const std::string kUpgradeNvme = "W3siaW5zdGFsbFR5cGUiOiJ1cGdyYWRlIiwibmFtZSI6Im52bWUifV0=";

IsoMachine::Options StageDone() {
  IsoMachine::Options o;
  o.iso_init_done = true;
  return o;
}

void PrepareGuest(IsoMachine& iso) {
  InstallStandins(iso.machine(), kTools, 'x');
  WriteDriverRepository(iso.machine(), DriverRepository{});
  iso.machine().WriteFile("C:\\Windows\\Setup\\State\\State.ini", "[State]\nImageState=IMAGE_STATE_COMPLETE\n");
}

// `text` with its bytes outside printable ASCII as \xNN, for traces.
std::string Visible(const std::string& text) {
  std::string out;
  char hex[8];
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
      continue;
    }
    std::snprintf(hex, sizeof(hex), "\\x%02X", b);
    out += hex;
  }
  return out;
}

void ExpectFailedWith(const AgentResult& r, int code, const std::string& what) {
  EXPECT_EQ(r.std_out, std::to_string(code) + ":failed") << what;
  EXPECT_EQ(r.exit_code, code & 0xff) << what;
}

// Every refusal of a call's arguments answers 87, whether the plugin runs
// now or is queued for the guest's first boot, where no orchestrator would
// see it refuse: nothing is queued, nothing runs, the hive is unchanged.
TEST(IsoHostileDisk, RefusedArgumentsAnswerInvalidParameterAndQueueNothing) {
  const std::string mac = "52:54:00:12:34:56";
  const std::vector<std::vector<std::string>> cases = {
      // missing arguments of the calls that run at once
      {"hostname"},
      {"timezone_clock"},
      {"install_os_drivers"},
      // a city that names no time zone, shaped as an option or a path
      {"timezone_clock", "-x", "utc"},
      {"timezone_clock", "..\\..\\x", "utc"},
      // a driver request that is not Base64
      {"install_os_drivers", "!!!"},
      {"bogus"},
      // queue commands: no value, an empty one, option or path shapes,
      // bytes that are no UTF-8, a line break
      {"ip"},
      {"ip", mac, "x", "10.0.0.5", "255.255.255.0", ""},
      {"ip", mac, "x", "10.0.0.5", "255.255.255.0", "10.0.0.1\r\n"},
      {"dns", mac, "-x", "10.0.0.2"},
      {"kms"},
      {"kms", ""},
      {"kms", "-x"},
      {"kms", "/x"},
      {"ntp", "..\\..\\x"},
      {"ntp", "a\r\nb"},
      {"route", "10.1.0.0", "\xff", "10.0.0.1"},
      {"route", "10.1.0.0", "16"},
      {"passwd", "Administrator"},
      {"passwd", "Administrator", "!!!"},
      {"passwd", "-x", Base64("Secret-1")},
      {"passwd", "Administrator", Base64("\xff\xfe")},
      {"wsus"},
  };
  for (const auto& command : cases) {
    std::string what;
    for (const auto& part : command) what += "[" + Visible(part) + "]";
    SCOPED_TRACE(what);
    IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone());
    PrepareGuest(iso);
    const std::string hive = DumpHive(iso.machine(), iso.GuestSystemHive());
    ExpectFailedWith(iso.Config(command), kInvalidParameter, what);
    EXPECT_FALSE(iso.machine().Exists(iso.GuestFile(kQueue)));
    EXPECT_EQ(DumpHive(iso.machine(), iso.GuestSystemHive()), hive);
    EXPECT_TRUE(JournalOf(iso.machine(), "dism").empty());
  }
  // The same commands with values their plugins take are queued.
  const std::vector<std::vector<std::string>> accepted = {
      {"kms", "kms.example.com:1688"},
      {"passwd", "Administrator", Base64("Secret-1")},
      {"route", "10.1.0.0", "16", "10.0.0.1"},
  };
  IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone());
  PrepareGuest(iso);
  for (const auto& command : accepted) EXPECT_EQ(iso.Config(command).std_out, "0:success") << command[0];
  auto queue = iso.GuestList(kQueue);
  ASSERT_TRUE(queue);
  EXPECT_EQ((*queue)["plugins"].size(), accepted.size());
}

// "hex(1):" of `text` as UTF-16LE with its terminating NUL (ASCII only).
std::string Utf16Hex(const std::string& text) {
  std::string out = "hex(1):";
  char byte[8];
  for (char c : text) {
    std::snprintf(byte, sizeof(byte), "%02x,00,", static_cast<unsigned char>(c));
    out += byte;
  }
  return out + "00,00";
}

// The guest's product name reaches the exit line of detect_os_version; a
// name with line breaks must not end that line early or add an answer.
TEST(IsoHostileDisk, AForgedProductNameStaysInsideTheOneExitLine) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone());
  PrepareGuest(iso);
  const std::string forged =
      "Windows Server 2019 Datacenter\r\n87:failed\r\n[pid=1,iso=1][error] BRIVEL_REPORT_ERROR:forged: x";
  WriteHive(iso.machine(), HivePath('c', "SOFTWARE"),
            "[Microsoft\\Windows NT\\CurrentVersion]\n\"ProductName\"=" + Utf16Hex(forged) +
                "\n\"BuildLabEx\"=\"17763.1.amd64fre.rs5_release.180914-1434\"\n");
  AgentResult r = iso.Config({"detect_os_version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.std_out,
            "0:success:not_support_standardized:Windows Server 2019 Datacenter\\x0D\\x0A87:failed\\x0D\\x0A"
            "[pid=1,iso=1][error] BRIVEL_REPORT_ERROR:forged: x");
  EXPECT_EQ(r.std_out.find_first_of("\r\n"), std::string::npos);
}

// What a file is, as far as a call could have changed it. A file the agent
// replaced has a new inode; one it rewrote in place a new time. Sparse files
// are compared by their first MiB and their allocated blocks, not read whole.
struct FileState {
  bool exists = false;
  uint64_t size = 0;
  uint64_t blocks = 0;
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  std::string head;

  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path) {
  FileState f;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return f;
  f.exists = true;
  f.size = static_cast<uint64_t>(st.st_size);
  f.blocks = static_cast<uint64_t>(st.st_blocks);
  f.inode = st.st_ino;
  f.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  std::ifstream in(path, std::ios::binary);
  f.head.resize(static_cast<size_t>(std::min<uint64_t>(f.size, kMiB)));
  in.read(f.head.data(), static_cast<std::streamsize>(f.head.size()));
  return f;
}

// The bytes a file really holds (its allocated blocks).
uint64_t HeldBytes(const FileState& f) { return f.blocks * 512; }

HiveBytes WithBinsSize(HiveBytes hive, uint32_t bins) {
  Put32(hive, 40, bins);
  Put32(hive, 508, platform::posix::RegfBaseBlockChecksum(hive));
  return hive;
}

HiveBytes Dirty(const HiveBytes& hive) { return WithSequence(hive, Get32(hive, 4) + 1, Get32(hive, 4)); }

void Grow(const std::string& path, uint64_t size) { std::filesystem::resize_file(path, size); }

// A log whose one entry holds nothing but zero-length page references: its
// header is real (hashes included) and the references are a hole.
void WriteZeroReferenceLog(const std::string& path, const HiveBytes& hive, uint32_t entry_size) {
  HiveBytes log = NewFormatLog(hive, {});
  log.resize(512 + 40, 0);
  std::memcpy(log.data() + 512, "HvLE", 4);
  Put32(log, 512 + 4, entry_size);
  Put32(log, 512 + 12, Get32(hive, 8));
  Put32(log, 512 + 16, Get32(hive, 40));
  Put32(log, 512 + 20, (entry_size - 40) / 8);
  const HiveBytes zeros(entry_size - 40, 0);
  const uint64_t pages_hash = platform::posix::RegfLogHash(zeros);
  for (size_t i = 0; i < 8; ++i) log[512 + 24 + i] = static_cast<uint8_t>(pages_hash >> (8 * i));
  const uint64_t head_hash = platform::posix::RegfLogHash(std::span<const uint8_t>(log.data() + 512, 32));
  for (size_t i = 0; i < 8; ++i) log[512 + 32 + i] = static_cast<uint8_t>(head_hash >> (8 * i));
  WriteBytes(path, log);
  Grow(path, 512 + uint64_t{entry_size});
}

// A guest whose SYSTEM hive (and its logs) a row makes hostile, asked for a
// host name. The row's files are made from the clean hive at test time,
// sparse where large.
struct DiskRow {
  const char* name;
  std::function<void(const std::string& hive, const HiveBytes& clean)> make;
  int code;  // 0: the call succeeds
};

// Under AddressSanitizer the agent's resident memory is mostly shadow and
// quarantine, about 72 MiB for a 28 KiB hive: the plain build checks the
// 64 MiB, the sanitizer build still catches a call that takes gigabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kBaseMemory = 256 * kMiB;
#else
constexpr uint64_t kBaseMemory = 64 * kMiB;
#endif

TEST(IsoHostileDisk, HostileSystemHivesFailTheCallUntouchedAndCheaply) {
  const std::string name_key = "ControlSet001\\Control\\ComputerName\\ComputerName";
  const DiskRow rows[] = {
      {"clean hive (control)", [](const std::string&, const HiveBytes&) {}, 0},
      {"base block claims 4 GiB of hive bins",
       [](const std::string& hive, const HiveBytes& clean) { WriteBytes(hive, WithBinsSize(clean, 0xFFFFE000)); },
       kBadDb},
      {"base block claims 1 MiB of hive bins",
       [](const std::string& hive, const HiveBytes& clean) { WriteBytes(hive, WithBinsSize(clean, 0x100000)); },
       kBadDb},
      {"sparse clean hive over the cap",
       [](const std::string& hive, const HiveBytes& clean) {
         WriteBytes(hive, WithBinsSize(clean, static_cast<uint32_t>(1536 * kMiB - 4096)));
         Grow(hive, 1536 * kMiB);
       },
       kBadDb},
      {"sparse dirty hive over the cap, logs beside it",
       [](const std::string& hive, const HiveBytes& clean) {
         const HiveBytes dirty = Dirty(WithBinsSize(clean, static_cast<uint32_t>(1536 * kMiB - 4096)));
         WriteBytes(hive, dirty);
         Grow(hive, 1536 * kMiB);
         RegfLogEntry entry{Get32(dirty, 8), Get32(clean, 40), {{0, HiveBytes(clean.begin() + 4096, clean.begin() + 8192)}}};
         WriteBytes(hive + ".LOG1", NewFormatLog(dirty, {entry}));
       },
       kBadDb},
      {"log entry of 256 MiB of zero-length page references",
       [](const std::string& hive, const HiveBytes& clean) {
         const HiveBytes dirty = Dirty(clean);
         WriteBytes(hive, dirty);
         WriteZeroReferenceLog(hive + ".LOG1", dirty, static_cast<uint32_t>(256 * kMiB));
       },
       kRegistryCorrupt},
      {"sparse 1 GiB log whose one entry grows the bins to nearly 1 GiB",
       [](const std::string& hive, const HiveBytes& clean) {
         const HiveBytes dirty = Dirty(clean);
         WriteBytes(hive, dirty);
         RegfLogEntry entry{Get32(dirty, 8), static_cast<uint32_t>(1024 * kMiB - 8192), {}};
         WriteBytes(hive + ".LOG1", NewFormatLog(dirty, {entry}));
         Grow(hive + ".LOG1", 1024 * kMiB);
       },
       kRegistryCorrupt},
      {"sparse log over the cap",
       [](const std::string& hive, const HiveBytes& clean) {
         const HiveBytes dirty = Dirty(clean);
         WriteBytes(hive, dirty);
         RegfLogEntry entry{Get32(dirty, 8), Get32(clean, 40), {{0, HiveBytes(clean.begin() + 4096, clean.begin() + 8192)}}};
         WriteBytes(hive + ".LOG2", NewFormatLog(dirty, {entry}));
         Grow(hive + ".LOG2", 1536 * kMiB);
       },
       kRegistryCorrupt},
      {"damaged log",
       [](const std::string& hive, const HiveBytes& clean) {
         const HiveBytes dirty = Dirty(clean);
         WriteBytes(hive, dirty);
         RegfLogEntry entry{Get32(dirty, 8), Get32(clean, 40), {{0, HiveBytes(clean.begin() + 4096, clean.begin() + 8192)}}};
         HiveBytes log = NewFormatLog(dirty, {entry});
         log.back() ^= 1;
         WriteBytes(hive + ".LOG1", log);
       },
       kRegistryCorrupt},
  };
  for (const DiskRow& row : rows) {
    SCOPED_TRACE(row.name);
    IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone());
    PrepareGuest(iso);
    WriteHive(iso.machine(), iso.GuestSystemHive(),
              std::string(kBasicSystemHive) + "[" + name_key + "]\n\"ComputerName\"=\"OLD\"\n");
    const std::string hive = iso.machine().Host(iso.GuestSystemHive());
    const HiveBytes clean = ReadBytes(hive);
    ASSERT_GE(clean.size(), 8192u);
    row.make(hive, clean);
    const std::vector<std::string> files = {hive, hive + ".LOG1", hive + ".LOG2"};
    std::vector<FileState> before;
    uint64_t held = 0;
    for (const auto& f : files) {
      before.push_back(StateOf(f));
      held += HeldBytes(before.back());
    }

    AgentResult r = iso.Config({"hostname", "web02"});

    const long bound_kib = static_cast<long>((kBaseMemory + 2 * held) / 1024);
    EXPECT_LE(r.peak_rss_kib, bound_kib) << "held " << held;
    EXPECT_GT(r.peak_rss_kib, 0);
    if (row.code == 0) {
      EXPECT_EQ(r.std_out, "0:success") << iso.Log();
      EXPECT_EQ(ReadHiveString(iso.machine(), iso.GuestSystemHive(), name_key, "ComputerName"), "web02");
      continue;
    }
    ExpectFailedWith(r, row.code, row.name);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(StateOf(files[i]), before[i]) << files[i];
    EXPECT_FALSE(iso.machine().Exists(iso.GuestFile(kQueue)));
    EXPECT_NE(iso.Log().find("[error] RegLoadKey c:\\Windows\\System32\\config\\SYSTEM failed: "), std::string::npos)
        << iso.Log();
  }
}

// A SYSTEM hive the driver request cannot load or read fails the request
// with the hive's error before DISM runs; the hive stays as it was.
TEST(IsoHostileDisk, ADriverRequestOnAnUnreadableSystemHiveFailsBeforeDism) {
  // Select\Current's value record: "vk", name length 7, data length, data
  // offset, ..., the name at 20 bytes from the signature.
  const auto current_value = [](const HiveBytes& hive) {
    const std::string name = "Current";
    for (size_t at = 4096; at + 20 + name.size() <= hive.size(); ++at) {
      if (hive[at] == 'v' && hive[at + 1] == 'k' && Get32(hive, at + 2) % 0x10000 == name.size() &&
          std::equal(name.begin(), name.end(), hive.begin() + static_cast<ptrdiff_t>(at + 20)))
        return at;
    }
    throw std::runtime_error("no Current value");
  };
  const struct {
    const char* name;
    std::function<HiveBytes(HiveBytes)> damage;
  } rows[] = {
      {"truncated", [](HiveBytes h) {
         h.resize(h.size() / 2);
         return h;
       }},
      {"first hbin's size lies", [](HiveBytes h) {
         Put32(h, 4096 + 8, 0x7FFFF000);
         return h;
       }},
      {"a value's data points out of the file", [&](HiveBytes h) {
         const size_t vk = current_value(h);
         Put32(h, vk + 4, 4);  // no longer inline
         Put32(h, vk + 8, 0x7FFFFF00);
         return h;
       }},
      {"zeroed bins", [](HiveBytes h) {
         std::fill(h.begin() + 4096, h.end(), 0);
         return h;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone());
    PrepareGuest(iso);
    const std::string hive = iso.machine().Host(iso.GuestSystemHive());
    WriteBytes(hive, row.damage(ReadBytes(hive)));
    const FileState before = StateOf(hive);
    AgentResult r = iso.Config({"install_os_drivers", kUpgradeNvme});
    EXPECT_TRUE(r.std_out == "1009:failed" || r.std_out == "1015:failed") << r.std_out << "\n" << iso.Log();
    EXPECT_TRUE(r.exit_code == (kBadDb & 0xff) || r.exit_code == (kRegistryCorrupt & 0xff)) << r.exit_code;
    EXPECT_TRUE(JournalOf(iso.machine(), "dism").empty());
    EXPECT_EQ(StateOf(hive), before);
  }
}

// The NVMe controller's key as an image's owner may shape it: a Service
// value on the device key itself and an instance whose name is a lone
// surrogate. That name opens nothing (it is skipped with a record), never the
// device key, so the instance bound to the agent's driver stays.
TEST(IsoHostileDisk, AnUndecodableInstanceNameIsSkippedNotTakenForTheDeviceKey) {
  IsoMachine iso(BRIVEL_AGENT_BINARY, StageDone());
  PrepareGuest(iso);
  const std::string device = "ControlSet001\\Enum\\PCI\\VEN_8086&DEV_5845&SUBSYS_11001AF4&REV_02";
  // U+4E00 U+4E01: stored as UTF-16, the first unit then made a lone surrogate.
  const std::string marked = "\xE4\xB8\x80\xE4\xB8\x81";
  WriteHive(iso.machine(), iso.GuestSystemHive(),
            std::string(kBasicSystemHive) + "[" + device + "]\n\"Service\"=\"stornvme\"\n[" + device +
                "\\3&11583659&0&20]\n\"Service\"=\"ZorNVMe\"\n[" + device +
                "\\3&11583659&0&28]\n\"Service\"=\"stornvme\"\n[" + device + "\\" + marked +
                "]\n\"Service\"=\"stornvme\"\n");
  const std::string hive = iso.machine().Host(iso.GuestSystemHive());
  HiveBytes bytes = ReadBytes(hive);
  const uint8_t utf16[] = {0x00, 0x4E, 0x01, 0x4E};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(utf16), std::end(utf16));
  ASSERT_NE(at, bytes.end()) << "the name is not stored as UTF-16";
  at[1] = 0xD8;  // U+D800
  WriteBytes(hive, bytes);

  AgentResult r = iso.Config({"install_os_drivers", kUpgradeNvme});
  EXPECT_EQ(r.std_out.rfind("0:success", 0), 0u) << r.std_out << "\n" << iso.Log();
  auto instances = ReadHiveSubKeys(iso.machine(), iso.GuestSystemHive(), device);
  ASSERT_TRUE(instances);
  EXPECT_EQ(std::count(instances->begin(), instances->end(), "3&11583659&0&20"), 1) << iso.Log();
  EXPECT_EQ(std::count(instances->begin(), instances->end(), "3&11583659&0&28"), 0);
  EXPECT_EQ(instances->size(), 2u);
  EXPECT_EQ(ReadHiveString(iso.machine(), iso.GuestSystemHive(), device, "Service"), "stornvme");
  EXPECT_NE(iso.Log().find("[error] skip device instance \xEF\xBF\xBD"), std::string::npos) << iso.Log();
  EXPECT_EQ(JournalOf(iso.machine(), "dism").size(), 1u);
}

}  // namespace
}  // namespace brivel::testing
