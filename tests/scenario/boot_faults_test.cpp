// A boot-time run meeting broken surroundings: a metadata service that
// stalls in the middle of an answer, no fw_cfg library or one without a
// device, missing tools, damaged hives and a disk that takes no more data.
// Whatever breaks, the run ends within the waits it is given, says what
// went wrong in its log, and leaves its lists whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/boot_guest.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr char kCompleted[] = "brivel execution completed,need reboot [false]";

// An ISO-configured first start whose queue runs cloud-init (metadata and
// fw_cfg), a registry plugin and two tool plugins.
void IsoFirstStart(BootGuest& g) {
  g.List("PRE_Main", {});
  g.List("GSHELL_Main", {Record("Plugin_Main_Cloudinit"), Record("Plugin_Main_OpenRDP"), Record("Plugin_Main_ConfigDisk")});
  g.List("POST_Main", {Record("Plugin_Main_StartDepend")});
}

// `depth` objects one inside the other around a 1: at 30,000, 180 KB that
// overflowed the stack of every JSON reader.
std::string Deep(size_t depth) {
  std::string open;
  for (size_t i = 0; i < depth; ++i) open += "{\"a\":";
  return open + "1" + std::string(depth, '}');
}

// A fw_cfg document served by the stand-in library in the program directory.
void ServeFwcfg(BootGuest& g, const std::string& doc) {
  fs::copy_file(std::string(BRIVEL_BINARY_DIR) + "/libfwcfg.dll", g.machine().Host(kProg + "\\libfwcfg.dll"));
  std::ofstream(g.machine().root() + "/fwcfg.yaml", std::ios::binary) << doc;
  g.machine().settings()["fwcfgDocument"] = "fwcfg.yaml";
}

bool AnyLogged(const BootGuest& g, const std::string& level, const std::string& part) {
  for (const auto& m : LogMessages(const_cast<BootGuest&>(g).machine(), level))
    if (m.find(part) != std::string::npos) return true;
  return false;
}

TEST(BootFaults, TheRunEndsAndSaysWhatWentWrong) {
  struct Case {
    const char* what;
    std::function<void(BootGuest&)> spoil;
    const char* level;
    std::string record;  // part of a record of `level`; empty: none expected
    bool completes = true;
  };
  const Case cases[] = {
      {"the host name answer stalls mid-body",
       [](BootGuest& g) {
         g.server().Answer("/latest/meta-data/hostname", HttpAnswer::Ok("web-9-long-name").StalledAfter(70));
       },
       "error", "HttpGet hostname error Get \"http://127.0.0.2:"},
      {"no fw_cfg library", [](BootGuest&) {}, "info", "fwcfg dll load fail"},
      {"no tools at all",
       [](BootGuest& g) {
         for (const char* tool : {"cmd.exe", "powershell.exe", "net.exe", "w32tm.exe", "diskpart.exe"})
           fs::remove(g.machine().Host(std::string("C:\\Windows\\System32\\") + tool));
       },
       "error", "plugin Plugin_Main_StartDepend execute failed! exec: \"powershell.exe\": executable file not found"},
      {"a fw_cfg library without a device",
       [](BootGuest& g) {
         fs::copy_file(std::string(BRIVEL_BINARY_DIR) + "/libfwcfg.dll", g.machine().Host(kProg + "\\libfwcfg.dll"));
       },
       // Nothing to say: a guest without the device is an ordinary guest.
       "info", ""},
      {"a damaged software hive",
       [](BootGuest& g) {
         std::ofstream(g.machine().Host(HivePath('c', "SOFTWARE")), std::ios::binary | std::ios::trunc)
             << "regf" << std::string(5000, '\x7f');
       },
       "error", "LoadConfig error: The configuration registry database is corrupt.", false},
      {"a damaged system hive",
       [](BootGuest& g) {
         std::ofstream(g.machine().Host(HivePath('c', "SYSTEM")), std::ios::binary | std::ios::trunc)
             << "regf" << std::string(5000, '\x7f');
       },
       "error", "plugin Plugin_Main_OpenRDP execute failed! The configuration registry database is corrupt."},
      // Hostile documents: each is its reader's decoding error, and the boot
      // goes on as it does for any unreadable one.
      {"a GSHELL_Main list nested 30,000 deep",
       [](BootGuest& g) { g.File("GSHELL_Main", R"({"x":)" + Deep(30000) + R"(,"plugins":[]})"); }, "error",
       "GSHELL_Main rejected, none of its records runs: json: nesting deeper than"},
      {"a customized_config nested 30,000 deep",
       [](BootGuest& g) { g.File("customized_config", R"({"x":)" + Deep(30000) + R"(,"disabledPlugins":[]})"); },
       "info", "Unmarshal error:json: nesting deeper than 16"},
      {"a METASERVER nested 30,000 deep",
       [](BootGuest& g) { g.File("INSTANCE_i-boot\\METASERVER", R"({"x":)" + Deep(30000) + R"(,"hostname":"h"})"); },
       "info", "instanceId=i-boot"},
      {"a fw_cfg document of 30,000 aliases of 100 KiB",
       [](BootGuest& g) {
         std::string doc = "s: &s " + std::string(100 * 1024, 'A') + "\nbootcmd: [*s";
         for (int i = 1; i < 30000; ++i) doc += ", *s";
         ServeFwcfg(g, doc + "]\n");
       },
       "error", "aliases are refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootGuest g(BRIVEL_AGENT_BINARY);
    IsoFirstStart(g);
    c.spoil(g);
    g.Boot();
    EXPECT_EQ(g.Logged("info", kCompleted), c.completes) << GuestLog(g.machine());
    if (!c.record.empty()) {
      EXPECT_TRUE(AnyLogged(g, c.level, c.record)) << GuestLog(g.machine());
    }
  }
}

// Filing a list too big for the disk fails: the used list stays whole in
// the program directory, tagged, and the next boot files it.
TEST(BootFaults, AListThatCannotBeFiledIsKeptAndFiledAtTheNextBoot) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  std::vector<plugin::Plugin> big;
  for (int i = 0; i < 40; ++i) {
    plugin::Plugin p = Record("Plugin_Main_SetPwdAuth");
    p.Params = std::vector<std::string>{"auth", std::string(2000, 'a' + i % 26)};
    big.push_back(p);
  }
  g.List("PRE_Main", {});
  g.List("GSHELL_Main", big);
  g.List("POST_Main", {});
  const std::string list_text = g.machine().ReadFile(kProg + "\\GSHELL_Main");
  ASSERT_GT(list_text.size(), 64u * 1024);
  {
    FileSizeLimit full(64 * 1024);
    g.Boot();
  }
  EXPECT_TRUE(g.Logged("info", kCompleted)) << GuestLog(g.machine());
  EXPECT_TRUE(AnyLogged(g, "error", "GSHELL_Main")) << GuestLog(g.machine());
  // Nothing lost: the list is still there in full, under its tagged name.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(g.machine().Host(kProg)))
    if (e.path().filename().string().rfind("GSHELL_Main", 0) == 0) kept = ReadHostFile(e.path().string()) == list_text;
  EXPECT_TRUE(kept) << GuestLog(g.machine());

  g.Boot();
  bool filed = false;
  for (const auto& e : fs::directory_iterator(g.machine().Host(kProg + "\\INSTANCE_i-boot")))
    if (e.path().filename().string().rfind("GSHELL_Main_del_", 0) == 0) filed = true;
  EXPECT_TRUE(filed) << GuestLog(g.machine());
}

}  // namespace
}  // namespace brivel::testing
