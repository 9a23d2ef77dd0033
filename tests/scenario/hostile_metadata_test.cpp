// A metadata service that answers as an attacker would, through the real
// boot-time run: bombs, bodies without end, stalls and redirects to another
// server. Whatever it sends, the boot ends within its limits, files its lists,
// stays small, and applies nothing of the hostile answer. Each row poisons
// one metadata path; the others answer as usual, so the run's going on past
// the poisoned request shows too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plugin/framework/plugin.h"
#include "tests/support/boot_guest.h"
#include "tests/support/hives.h"
#include "tests/support/http_server.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr char kCompleted[] = "brivel execution completed,need reboot [false]";
constexpr char kHostname[] = "/latest/meta-data/hostname";
constexpr char kUserData[] = "/latest/user-data/";
constexpr char kKms[] = "/latest/meta-data/kms-server";
constexpr long kPeakLimitKib = 64 * 1024;
// Under AddressSanitizer the agent's resident memory is mostly shadow and
// quarantine, and wait4's figure also counts the test process the agent was
// forked from: the memory bound is the plain build's to check.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsTheAgents = false;
#else
constexpr bool kMemoryIsTheAgents = true;
#endif
// A clock scaled to nothing turns every limit into one real second; a limit
// that did not hold would run into the server's own 30-second hold or never
// end.
constexpr auto kBootLimit = 20s;

struct Hostile {
  const char* what;
  std::string path;  // the metadata path that answers so
  std::function<HttpAnswer(const HttpServer& elsewhere)> answer;
  std::string error;   // part of an error record the boot must write
  std::string marker;  // text that must reach no tool, hive or script; empty: none
};

std::string HostnameOf(size_t size) { return "evil" + std::string(size - 4, 'a'); }

std::vector<Hostile> Rows() {
  const std::string bat = "[bat]\r\necho hostile-script\r\n";
  return {
      {"gzip bomb as the host name", kHostname,
       [](const HttpServer&) { return HttpAnswer::Ok(GzipOfZeros(size_t{256} << 20)).EncodedAs("gzip"); },
       "response too large", ""},
      {"gzip bomb as user data", kUserData,
       [](const HttpServer&) { return HttpAnswer::Ok(GzipOfZeros(size_t{256} << 20)).EncodedAs("gzip"); },
       "response too large", ""},
      {"endless chunked host name", kHostname,
       [](const HttpServer&) { return HttpAnswer::Ok(std::string(4096, 'e')).Endless(); }, "response too large",
       ""},
      {"endless chunked user data", kUserData,
       [bat](const HttpServer&) { return HttpAnswer::Ok(bat + std::string(4096, ' ')).Endless(); },
       "response too large", "hostile-script"},
      {"host name one byte over its cap", kHostname,
       [](const HttpServer&) { return HttpAnswer::Ok(HostnameOf(64 * 1024 + 1)); }, "response too large", "evilaaaa"},
      {"user data one byte over its cap", kUserData,
       [bat](const HttpServer&) { return HttpAnswer::Ok(bat + std::string(1024 * 1024 + 1 - bat.size(), ' ')); },
       "response too large", "hostile-script"},
      {"host name trickling a byte at a time", kHostname,
       [](const HttpServer&) { return HttpAnswer::Ok("w").Endless(100ms); }, "timed out", ""},
      {"user data stalling mid-body", kUserData,
       [bat](const HttpServer&) { return HttpAnswer::Ok(bat).StalledAfter(80); }, "timed out", "hostile-script"},
      {"host name redirected to another host", kHostname,
       [](const HttpServer& elsewhere) {
         HttpAnswer a = HttpAnswer::Status(302, "Found", "");
         a.headers.emplace_back("Location", elsewhere.Url("/stolen"));
         return a;
       },
       "redirect to another server refused", "stolen"},
      {"user data redirected to another host", kUserData,
       [](const HttpServer& elsewhere) {
         HttpAnswer a = HttpAnswer::Status(302, "Found", "");
         a.headers.emplace_back("Location", elsewhere.Url("/stolen"));
         return a;
       },
       "redirect to another server refused", "stolen"},
  };
}

// An ISO-configured first start whose queue runs cloud-init, on a guest
// whose registry holds a host name to change.
void IsoFirstStart(BootGuest& g) {
  const std::string system = HivePath('c', "SYSTEM");
  WriteHive(g.machine(), system,
            DumpHive(g.machine(), system) +
                "[ControlSet001\\Services\\Tcpip\\Parameters]\n\"Hostname\"=\"guest\"\n\"NV Hostname\"=\"guest\"\n");
  g.List("PRE_Main", {});
  g.List("GSHELL_Main", {Record("Plugin_Main_Cloudinit")});
  g.List("POST_Main", {});
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, c) + '\0';
  return out;
}

// Where a value the agent applied would show: what a tool was handed, the
// hives, the user-data script files.
bool Reached(BootGuest& g, const std::string& marker) {
  for (const auto& e : ReadJournal(g.machine())) {
    for (const auto& a : e.args)
      if (Contains(a, marker)) return true;
    for (const auto& c : e.commands)
      if (Contains(c, marker)) return true;
    if (Contains(e.std_in, marker)) return true;
  }
  for (const char* hive : {"SYSTEM", "SOFTWARE"}) {
    const std::string bytes = ReadHostFile(g.machine().Host(HivePath('c', hive)));
    if (Contains(bytes, marker) || Contains(bytes, Utf16(marker))) return true;
  }
  for (const char* script : {"userdata\\script.bat", "userdata\\script.ps1"})
    if (g.Exists(script) && Contains(g.machine().ReadFile(kProg + "\\" + script), marker)) return true;
  return false;
}

bool AnyError(BootGuest& g, const std::string& part) {
  for (const auto& m : LogMessages(g.machine(), "error"))
    if (Contains(m, part)) return true;
  return false;
}

struct Boot {
  AgentResult result;
  std::chrono::steady_clock::duration took;
};

Boot TimedBoot(BootGuest& g) {
  const auto start = std::chrono::steady_clock::now();
  AgentResult r = g.Boot();
  return {r, std::chrono::steady_clock::now() - start};
}

// The ordinary boot the hostile ones are held against: the same guest with
// well-formed answers applies them, which shows the checks below can see an
// applied value.
TEST(HostileMetadata, AnOrdinaryBootAppliesWhatTheChecksLookFor) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  IsoFirstStart(g);
  g.server().Answer(kHostname, HttpAnswer::Ok("web-ordinary"));
  g.server().Answer(kUserData, HttpAnswer::Ok("[bat]\r\necho ordinary-script\r\n"));
  g.server().Answer(kKms, HttpAnswer::Ok("kms.example"));
  const Boot b = TimedBoot(g);
  EXPECT_TRUE(g.Logged("info", "brivel execution completed,need reboot [true]")) << GuestLog(g.machine());
  EXPECT_TRUE(Reached(g, "web-ordinary"));
  EXPECT_TRUE(Reached(g, "ordinary-script"));
  if (kMemoryIsTheAgents) {
    EXPECT_LT(b.result.peak_rss_bound_kib, kPeakLimitKib);
  }
  std::printf("ordinary boot: peak RSS %ld KiB (bound %ld KiB), %lld ms\n", b.result.peak_rss_kib,
              b.result.peak_rss_bound_kib,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(b.took).count()));
}

TEST(HostileMetadata, TheBootEndsFilesItsListsStaysSmallAndAppliesNothing) {
  for (const Hostile& row : Rows()) {
    SCOPED_TRACE(row.what);
    HttpServer elsewhere("127.0.0.3");
    elsewhere.Answer("/stolen", HttpAnswer::Ok("stolen"));
    BootGuest g(BRIVEL_AGENT_BINARY);
    IsoFirstStart(g);
    g.server().Answer(kKms, HttpAnswer::Ok("kms.example"));
    g.server().Answer(row.path, row.answer(elsewhere));

    const Boot b = TimedBoot(g);
    std::printf("%s: peak RSS %ld KiB (bound %ld KiB), %lld ms\n", row.what, b.result.peak_rss_kib,
                b.result.peak_rss_bound_kib,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(b.took).count()));

    EXPECT_LT(b.took, kBootLimit);
    if (kMemoryIsTheAgents) {
      EXPECT_LT(b.result.peak_rss_bound_kib, kPeakLimitKib);
    }
    EXPECT_TRUE(g.Logged("info", kCompleted)) << GuestLog(g.machine());
    EXPECT_TRUE(AnyError(g, row.error)) << GuestLog(g.machine());
    // The run went on past the poisoned request and filed its lists.
    const Strings started = g.Started();
    EXPECT_NE(std::find(started.begin(), started.end(), "Plugin_Main_ConfigKms"), started.end());
    for (const char* list : {"PRE_Main", "GSHELL_Main", "POST_Main"}) EXPECT_FALSE(g.Exists(list)) << list;
    EXPECT_TRUE(g.Exists("INSTANCE_i-boot\\METASERVER"));
    // Nothing of the answer was applied.
    for (const char* plugin : {"Plugin_Main_ConfigHostname", "Plugin_Main_CloudinitUserData"})
      EXPECT_EQ(std::find(started.begin(), started.end(), plugin), started.end()) << plugin;
    if (!row.marker.empty()) {
      EXPECT_FALSE(Reached(g, row.marker));
    }
    EXPECT_TRUE(elsewhere.Requests().empty());
  }
}

// User data that fails its plugin is kept in FAILED_PLUGIN for a retry: up
// to the cap whole, beyond it never fetched, so never kept.
TEST(HostileMetadata, FailedUserDataIsKeptOnlyUpToItsCap) {
  const size_t cap = 1024 * 1024;
  for (size_t size : {cap, cap + 1}) {
    SCOPED_TRACE(size);
    BootGuest g(BRIVEL_AGENT_BINARY);
    IsoFirstStart(g);
    // No marker: the plugin fails with "invalid userdata".
    g.server().Answer(kUserData, HttpAnswer::Ok(std::string(size, 'u')));
    g.Boot();
    const std::string failed = kProg + "\\INSTANCE_i-boot\\FAILED_PLUGIN";
    if (size > cap) {
      EXPECT_TRUE(AnyError(g, "response too large")) << GuestLog(g.machine());
      EXPECT_FALSE(g.machine().Exists(failed));
      continue;
    }
    auto records = plugin::DecodePluginList(g.machine().ReadFile(failed));
    ASSERT_TRUE(records.ok()) << records.error().message();
    ASSERT_EQ(records.value().size(), 1u);
    const auto& params = *records.value()[0].Params;
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].size(), cap);
    // The record adds its names and fields, never a second copy.
    EXPECT_LT(g.machine().ReadFile(failed).size(), cap + 1024);
  }
}

}  // namespace
}  // namespace brivel::testing
