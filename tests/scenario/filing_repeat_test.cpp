// A boot run killed inside the filing of its lists leaves the tagged lists
// in the program directory, and the next boot files them again: that must
// leave the instance as one filing does, one per-start record and one
// backup per list, wherever the kill came.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/framework/plugin.h"
#include "tests/support/boot_guest.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const std::string kInstance = kProg + "\\INSTANCE_i-boot";
const std::string kPerStart = kInstance + "\\PERSTART_Main";

size_t BackupsOf(const TestMachine& m, const std::string& tagged_name) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(m.Host(kInstance)))
    n += e.path().filename().string().rfind(tagged_name + "_", 0) == 0 ? 1 : 0;
  return n;
}

size_t NtpRuns(const TestMachine& m) {
  size_t n = 0;
  for (const auto& msg : LogMessages(m, "info")) n += msg == "Start Execute plugin Plugin_Main_ConfigNtp" ? 1 : 0;
  return n;
}

TEST(FilingRepeat, AListFiledAgainAfterAKillIsFiledOnce) {
  struct Case {
    const char* kill_point;
    bool per_start_written;  // the kill came after the per-start list was written
  };
  const Case cases[] = {
      {"after the backups, before the per-start list", false},
      {"after the per-start list, before the tagged lists left", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill_point);
    BootGuest g(BRIVEL_AGENT_BINARY);
    TestMachine& m = g.machine();
    const std::vector<plugin::Plugin> pre = {
        Record("Plugin_Main_ConfigHost"),
        WithParams(Record("Plugin_Main_ConfigNtp", 0, "Frequency_PerStart"), {"ntp", "10.0.0.1"})};
    const std::vector<plugin::Plugin> gshell = {
        Record("Plugin_Main_OpenRDP"), WithParams(Record("Plugin_Main_ConfigNtp", 0, "Frequency_PerStart"), {"ntp", "10.0.0.2"})};
    g.List("PRE_Main", pre);
    g.List("GSHELL_Main", gshell);
    g.List("POST_Main", {});
    m.settings()["clockStart"] = "2026-12-14T18:30:05";
    g.Boot();
    auto filed_once = plugin::DecodePluginList(m.ReadFile(kPerStart));
    ASSERT_TRUE(filed_once.ok());
    ASSERT_EQ(filed_once.value().size(), 2u) << GuestLog(m);

    // What the kill left: the tagged lists still there, and no per-start
    // list yet when it came before that write.
    g.List("PRE_Main_del", pre);
    g.List("GSHELL_Main_del", gshell);
    if (!c.per_start_written) fs::remove(m.Host(kPerStart));
    m.settings()["clockStart"] = "2026-12-15T09:00:00";  // a later boot: backups would get new names
    g.Boot();
    EXPECT_TRUE(g.Logged("info", "not first start")) << GuestLog(m);
    EXPECT_FALSE(g.Exists("PRE_Main_del"));
    EXPECT_FALSE(g.Exists("GSHELL_Main_del"));
    auto filed_twice = plugin::DecodePluginList(m.ReadFile(kPerStart));
    ASSERT_TRUE(filed_twice.ok());
    EXPECT_EQ(plugin::EncodePluginList(filed_twice.value()), plugin::EncodePluginList(filed_once.value()));
    EXPECT_EQ(BackupsOf(m, "PRE_Main_del"), 1u);
    EXPECT_EQ(BackupsOf(m, "GSHELL_Main_del"), 1u);

    // Each per-start record runs once at every later start.
    const size_t before = NtpRuns(m);
    m.settings()["clockStart"] = "2026-12-16T09:00:00";
    g.Boot();
    EXPECT_EQ(NtpRuns(m) - before, 2u) << GuestLog(m);
  }
}

}  // namespace
}  // namespace brivel::testing
