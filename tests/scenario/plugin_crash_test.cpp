// A process killed while it writes plugin lists or the metadata record must
// leave every file whole: the old content or the new one, and the hidden
// temporary file it was writing is removed by the next writer of that file.
// The test binary re-runs itself as a writer that appends, prunes, records
// failures, tags and files lists in a loop, and kills it with SIGKILL at
// random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/files.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_clean.h"
#include "plugin/framework/plugin_factory.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/boot_guest.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/iso_guest.h"
#include "tests/support/iso_machine.h"
#include "tests/support/paths.h"
#include "tests/support/self_child.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// WriterLoop indexes this with % 4, so adding or dropping a name means changing those literals
// too. Each must be a name createPlugin accepts, or the writer dies in its first rounds.
const char* const kNames[] = {"Plugin_Main_ConfigDisk", "Plugin_Main_OpenRDP", "Plugin_Main_FixSecurity",
                              "Plugin_Main_StartDepend"};

// The last parameter is i % 50 characters long: none at i = 50, 49 at i = 99. Lists thus change in
// length as well as content, so a mix of old and new bytes is likely to fail decoding.
Plugin Rec(const std::string& name, long i, const char* frequency = "Frequency_FirstStart") {
  Plugin p;
  p.Name = name;
  p.Stage = "Main";
  p.Frequency = frequency;
  p.Params = Strings{"word", std::to_string(i), std::string(static_cast<size_t>(i % 50), 'x')};
  return p;
}

[[noreturn]] void Die(const std::string& what, const Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.message().c_str());
  std::_Exit(3);
}

void Check(const std::string& what, const Error& err) {
  if (err) Die(what, err);
}

// The writer: every operation that writes a list, over and over. A list it
// cannot read back ends it with exit code 3.
[[noreturn]] void WriterLoop() {
  // Fixes the instance ID, so that the failure record and the per-start list land in the directory
  // that this loop and the parent read.
  SetInstanceIdentityProviderForTesting([] { return Result<InstanceIdentity>(InstanceIdentity{"i-abc123", "127.0.0.2"}); });
  const std::string gshell = kProg + "\\GSHELL_Main";
  const std::string failed = kProg + "\\INSTANCE_i-abc123\\FAILED_PLUGIN";
  for (long i = 0;; ++i) {
    const std::string name = kNames[i % 4];
    Check("add", addPlgToFile(gshell, Rec(name, i)));
    // Every eighth round one plugin is named for removal, in turn: kNames[0] at i = 7, kNames[1]
    // at i = 15, kNames[0] again at i = 39. The eight rounds up to it added all four names, so the
    // other three keep the list from running empty, which the parent checks.
    if (i % 8 == 7) Check("delete", delPlgFromFile(gshell, kNames[(i / 8) % 4]));

    // Each round saves one failure and clears the next name's, last saved three rounds earlier: i
    // = 1 saves kNames[1], i = 4 clears it. The failure list therefore both grows and shrinks
    // while kills may come.
    auto plugin = createPlugin(Rec(name, i));
    if (!plugin.ok()) Die("create", plugin.error());
    SaveFailedPlugin(*plugin.value());
    auto next = createPlugin(Rec(kNames[(i + 1) % 4], i));
    if (!next.ok()) Die("create", next.error());
    DelFailedPlugin(*next.value());
    if (platform::IsFile(failed)) Check("read failures", getPlgListFromFile(failed).error());

    const std::string pre = kProg + "\\PRE_Main";
    // The same name goes in twice, once per frequency, so that tagging and cleaning have both
    // kinds to sort. The read that follows ends the writer if the per-start list cannot be read
    // afterwards.
    Check("add", addPlgToFile(pre, Rec(name, i)));
    Check("add", addPlgToFile(pre, Rec(name, i, "Frequency_PerStart")));
    TagPluginToDelete("PRE", "Main");
    CleanPlugins("PRE", "Main");
    Check("read per-start", getPlgListFromFile(kProg + "\\INSTANCE_i-abc123\\PERSTART_Main").error());
    Check("metadata record", writeMetaserverInfo("i-abc123", MetaserverInfo{"wsus-" + std::to_string(i), "host", "kms", "ntp"}));

    // Said once, after a whole round, so a parent that sees it knows every kind of file has been
    // written. Without the flush the line could stay in the output buffer while the parent waits
    // for it.
    if (i == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}

// The hidden temporaries under the program directory.
Strings Temporaries(const testing::TestMachine& m) {
  Strings temps;
  for (const auto& e : fs::recursive_directory_iterator(m.Host(kProg)))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) temps.push_back(e.path().string());
  return temps;
}

// Every list file under the program directory, temporary files aside.
Strings ListFiles(const testing::TestMachine& m) {
  Strings files;
  for (const auto& e : fs::recursive_directory_iterator(m.Host(kProg))) {
    const std::string name = e.path().filename().string();
    // METASERVER is not a list; the test decodes it on its own. A leading dot marks the
    // temporaries, which a killed writer may leave half written. Backups and per-instance lists
    // stay in the result.
    if (e.is_directory() || name == "brivel.exe" || name == "METASERVER" || name[0] == '.') continue;
    if (e.path().parent_path().filename() == "log") continue;
    files.push_back(e.path().string());
  }
  return files;
}

TEST(PluginCrash, KilledWritersLeaveEveryListWhole) {
  // The child is this same test run again, told apart by the environment variable. The check has
  // to come before the TestMachine is made, since the child works on its parent's machine.
  // WriterLoop does not return.
  if (const char* child = std::getenv("BRIVEL_PLUGIN_CHILD"); child != nullptr && std::string(child) == "writer")
    WriterLoop();
  testing::TestMachine m;
  m.settings()["agentPath"] = testing::kAgentExe;
  m.WriteFile(testing::kAgentExe, "");
  m.Save();

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 40000);
  const std::string gshell_host = m.Host(kProg + "\\GSHELL_Main");
  // A temporary's name carries its writer's process ID. This one carries the test's own, which is
  // alive throughout, so writers must leave the file alone.
  const std::string live_writers_temp = m.Host(kProg) + "/.GSHELL_Main.tmp-" + std::to_string(getpid()) + "-live00";
  pid_t killed = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // What a killed writer leaves, and what a running one is still writing.
    const std::string dead_writers_temp =
        m.Host(kProg) + "/.GSHELL_Main.tmp-" + std::to_string(killed) + "-dead00";
    // Round 0 has no dead writer yet. Later the ID belongs to a child already waited for, so the
    // next writer of GSHELL_Main must take that process as gone and remove its file.
    if (killed != 0) {
      std::ofstream(dead_writers_temp) << "half";
      std::ofstream(live_writers_temp) << "half";
    }
    testing::SelfChild writer(m, "PluginCrash.KilledWritersLeaveEveryListWhole", {{"BRIVEL_PLUGIN_CHILD", "writer"}});
    const pid_t pid = writer.pid();
    bool ready = writer.AwaitLine("ready");
    // The writer has added to GSHELL_Main before it says "ready", so its clean-up must be done by
    // now. The scan also covers real temporaries of the killed writer; the dash after the ID keeps
    // 12 from matching 123.
    if (ready && killed != 0) {
      EXPECT_FALSE(fs::exists(dead_writers_temp));
      EXPECT_TRUE(fs::exists(live_writers_temp));
      for (const auto& temp : Temporaries(m))
        EXPECT_EQ(temp.find("tmp-" + std::to_string(killed) + "-"), std::string::npos) << temp << " outlived its writer";
    }
    if (ready) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    // Killing and waiting happen even when the writer never got ready, so no child is left running
    // when an assertion below ends the test.
    kill(pid, SIGKILL);
    const int status = writer.Wait();
    killed = pid;
    ASSERT_TRUE(ready) << "the writer ended before its first round";
    // A writer that stopped through Die has exited with code 3 instead of being signalled, so a
    // list it could not read fails here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed on its own: " << status;

    Strings files = ListFiles(m);
    EXPECT_GE(files.size(), 3u);  // GSHELL_Main, FAILED_PLUGIN, PERSTART_Main and backups
    for (const auto& file : files) {
      auto list = DecodePluginList(testing::ReadHostFile(file));
      EXPECT_TRUE(list.ok()) << file << ": " << list.error().message();
    }
    auto record = DecodeMetaserverInfo(m.ReadFile(kProg + "\\INSTANCE_i-abc123\\METASERVER"));
    EXPECT_TRUE(record.ok()) << record.error().message();
    auto gshell = DecodePluginList(testing::ReadHostFile(gshell_host));
    ASSERT_TRUE(gshell.ok());
    EXPECT_FALSE(gshell.value().empty());
  }
}

// ISO-mode calls killed at random moments while they queue: the queue is
// always a whole list, and a call that is let finish queues its record
// after every record an earlier call completed.
TEST(PluginCrash, KilledIsoCallsLeaveTheQueueWhole) {
  testing::IsoMachine::Options o;
  o.iso_init_done = true;
  testing::IsoMachine iso(BRIVEL_AGENT_BINARY, o);
  // This call also puts a first record in the queue, so the list is not empty even if every later
  // call dies before it writes.
  ASSERT_EQ(iso.Config({"ntp", "10.0.0.1"}).std_out, "0:success");  // caches the configuration
  iso.machine().Save();
  const std::string queue = iso.GuestFile("GSHELL_Main");

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 15000);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::SelfChild call(iso.machine(), BRIVEL_AGENT_BINARY, testing::IsoMachine::kAgentPath,
                            {"config", "windowsXXX", "ntp", "10.0.1." + std::to_string(round)}, {});
    // The kill may fall anywhere from process start to after the call has ended. Signalling a
    // child that has ended but is not yet waited for does no harm, and the wait status is not
    // checked.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    kill(call.pid(), SIGKILL);
    call.Wait();
    auto list = DecodePluginList(iso.machine().ReadFile(queue));
    ASSERT_TRUE(list.ok()) << list.error().message();
    ASSERT_FALSE(list.value().empty());
  }
  ASSERT_EQ(iso.Config({"ntp", "10.0.2.1"}).std_out, "0:success");
  auto list = DecodePluginList(iso.machine().ReadFile(queue));
  ASSERT_TRUE(list.ok());
  const auto& last = list.value().back();
  ASSERT_TRUE(last.Params.has_value());
  EXPECT_EQ(last.Params->back(), "10.0.2.1");
  for (const auto& e : fs::directory_iterator(fs::path(iso.machine().Host(queue)).parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".GSHELL_Main.tmp-"), std::string::npos) << e.path();
}

// Boot-time runs killed at random moments while they run their lists, set
// the fw_cfg password, write the metadata record and file the lists: every
// list and record left is whole, and the next boot finishes the work.
TEST(PluginCrash, KilledBootRunsLeaveWholeFilesAndTheNextBootFinishes) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 250000);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::BootGuest g(BRIVEL_AGENT_BINARY);
    testing::TestMachine& m = g.machine();
    g.List("PRE_Main", {testing::Record("Plugin_Main_ConfigHost")});
    g.List("GSHELL_Main", {testing::Record("Plugin_Main_Cloudinit"), testing::Record("Plugin_Main_OpenRDP")});
    g.List("POST_Main", {testing::Record("Plugin_Main_StartDepend")});
    fs::copy_file(std::string(BRIVEL_BINARY_DIR) + "/libfwcfg.dll", m.Host(kProg + "\\libfwcfg.dll"));
    std::ofstream(m.root() + "/fwcfg.yaml", std::ios::binary)
        << testing::FwcfgDocument(testing::PasswordRecord("rec-7", "alice", testing::Base64(testing::Encrypt("S3cret!x"))),
                                  {});
    m.settings()["fwcfgDocument"] = "fwcfg.yaml";
    fs::copy_file(BRIVEL_AGENT_BINARY, m.Host(testing::kAgentExe));
    m.Save();

    {
      // There is no ready line to wait for: the kill may land before the boot run has read a list,
      // in the middle, or after it is done. The checks below must hold in each case.
      testing::SelfChild boot(m, m.Host(testing::kAgentExe), testing::kAgentExe, {"brivel"}, {});
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
      kill(boot.pid(), SIGKILL);
      boot.Wait();
    }
    for (const auto& e : fs::recursive_directory_iterator(m.Host(kProg))) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name[0] == '.' || e.path().parent_path().filename() == "log") continue;
      const std::string text = testing::ReadHostFile(e.path().string());
      // PWD_UUID and LAST_INSTANCE are checked only if the run got as far as writing them, and
      // then in full: a cut "rec-" would fail. Any other name falls through to the list decoder,
      // so a new kind of file in the program directory needs a branch or an exclusion here.
      if (name == "METASERVER") {
        EXPECT_TRUE(DecodeMetaserverInfo(text).ok()) << e.path() << ": " << text;
      } else if (name == "PWD_UUID") {
        EXPECT_EQ(text, "rec-7");
      } else if (name == "LAST_INSTANCE") {
        EXPECT_EQ(text, "i-boot");
      } else if (name != "brivel.exe" && name != "libfwcfg.dll" && name != "brivel.lock") {
        auto list = DecodePluginList(text);
        EXPECT_TRUE(list.ok()) << e.path() << ": " << list.error().message();
      }
    }

    // This boot runs to its end on what the killed one left. Both the lists and their tagged _del
    // forms must be gone, whether the kill came before, during or after tagging.
    g.Boot();
    EXPECT_TRUE(g.Logged("info", "brivel execution completed,need reboot [false]")) << testing::GuestLog(m);
    for (const char* list : {"PRE_Main", "GSHELL_Main", "POST_Main", "PRE_Main_del", "GSHELL_Main_del", "POST_Main_del"})
      EXPECT_FALSE(g.Exists(list)) << list << "\n" << testing::GuestLog(m);
    EXPECT_EQ(m.ReadFile(kProg + "\\PWD_UUID"), "rec-7");
    bool filed = false;
    // The filed list has more after this prefix, so just the prefix is compared. A missing
    // INSTANCE_i-boot directory makes the iterator throw, which fails the test as well.
    for (const auto& e : fs::directory_iterator(m.Host(kProg + "\\INSTANCE_i-boot")))
      filed = filed || e.path().filename().string().rfind("GSHELL_Main_del_", 0) == 0;
    EXPECT_TRUE(filed) << testing::GuestLog(m);
    EXPECT_TRUE(Temporaries(m).empty());
  }
}

}  // namespace
}  // namespace brivel::plugin
