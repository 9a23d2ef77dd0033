// Passwords through every path the agent gives them: the ISO-mode passwd
// call, the queued account change at the first boot with the account API
// failing and succeeding, the failure record and its retry at a later boot, the fw_cfg
// password record, and the filing of the used lists (a hand-edited record
// naming the plugin in another case included). Afterwards no file the
// agent wrote, no journaled command line and nothing it printed holds a
// password, clear or in Base64, except the queue and the failure record,
// which must carry it and are closed to everyone but the owner, and the
// machine's account database, which stands for the system's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/accounts.h"
#include "tests/support/agent_run.h"
#include "tests/support/boot_guest.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/iso_guest.h"
#include "tests/support/iso_machine.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each with characters an encoder or a shell could trip on.
const std::string kQueued = "Qu3ued&Pa ss%x%";
const std::string kBroken = "Br0ken>>Pa$(s)s";
const std::string kFwcfg = "Fw\"cfg'P@ss|w0rd";
// In a hand-edited record that names the plugin in lower case.
const std::string kHandEdited = "H4nd<Ed1ted>Pass";

struct Seen {
  std::string where;
  std::string text;
};

// Files that may carry a password: the queue before its boot and the
// failure record, both owner-only. fwcfg.yaml is the cloud's input.
bool MayHoldPassword(const fs::path& p) {
  const std::string name = p.filename().string();
  return name == "GSHELL_Main" || name == "FAILED_PLUGIN";
}

void ExpectNoPassword(const std::string& root, const std::vector<Seen>& printed) {
  const std::vector<std::string> secrets = {kQueued, Base64(kQueued), kBroken,     Base64(kBroken),
                                            kFwcfg,  Base64(kFwcfg),  kHandEdited, Base64(kHandEdited)};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name == "fwcfg.yaml") continue;
    const std::string text = ReadHostFile(e.path().string());
    for (const auto& secret : secrets) {
      if (text.find(secret) == std::string::npos) continue;
      if (!MayHoldPassword(e.path()) && name != "accounts.json") {
        ADD_FAILURE() << e.path() << " holds " << secret;
        continue;
      }
      struct stat st {};
      ASSERT_EQ(stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << e.path() << " holds a password and is open to others";
    }
  }
  for (const auto& s : printed)
    for (const auto& secret : secrets) EXPECT_EQ(s.text.find(secret), std::string::npos) << s.where << " printed " << secret;
}

TEST(Secrecy, NoFileOrStreamOfTheAgentHoldsAPassword) {
  std::vector<Seen> printed;
  auto keep = [&](const std::string& where, const AgentResult& r) {
    printed.push_back({where + " stdout", r.std_out});
    printed.push_back({where + " stderr", r.std_err});
  };

  // The import queues two account changes.
  IsoMachine::Options o;
  o.iso_init_done = true;
  IsoMachine iso(BRIVEL_AGENT_BINARY, o);
  for (const auto& [user, password] : {std::pair{"Administrator", kQueued}, std::pair{"broken", kBroken}}) {
    AgentResult r = iso.Config({"passwd", user, Base64(password)});
    EXPECT_EQ(r.std_out, "0:success") << r.std_err;
    keep("passwd call", r);
  }
  printed.push_back({"ISO serial console", iso.Serial()});
  ExpectNoPassword(iso.machine().root(), printed);
  const std::string queue = iso.machine().ReadFile(iso.GuestFile("GSHELL_Main"));

  // The guest boots from that queue on a cloud desktop, where failures are
  // tried again at later starts; the change fails for "broken" every time.
  GuestOptions go;
  go.service_image_path = kProg + "\\brivel.exe service retry";
  BootGuest g(BRIVEL_AGENT_BINARY, go);
  g.File("GSHELL_Main", queue);
  g.List("PRE_Main", {});
  plugin::Plugin hand_edited = Record("plugin_main_chpwd");
  hand_edited.Params = std::vector<std::string>{"passwd", "Administrator", Base64(kHandEdited)};
  g.List("POST_Main", {hand_edited});
  WriteAccounts(g.machine(), {{"Administrator", json::object()},
                               {"carol", json::object()},
                               {"broken", {{"refuse", {{"error", 5}}}}}});
  fs::copy_file(std::string(BRIVEL_BINARY_DIR) + "/libfwcfg.dll", g.machine().Host(kProg + "\\libfwcfg.dll"));
  std::ofstream(g.machine().root() + "/fwcfg.yaml", std::ios::binary)
      << FwcfgDocument(PasswordRecord("rec-1", "carol", Base64(Encrypt(kFwcfg))), {});
  g.machine().settings()["fwcfgDocument"] = "fwcfg.yaml";
  g.machine().settings()["serialPort"] = "serial.txt";
  std::ofstream(g.machine().root() + "/serial.txt") << "";

  keep("first boot", g.Boot());
  EXPECT_TRUE(g.Logged("info", "ISO_MODE first start")) << GuestLog(g.machine());
  ASSERT_TRUE(g.Exists("INSTANCE_i-boot\\FAILED_PLUGIN")) << GuestLog(g.machine());
  keep("later boot", g.Boot());
  EXPECT_TRUE(g.Logged("info", "Retry plugin ......")) << GuestLog(g.machine());

  // The passwords went through the account API, none through a tool.
  EXPECT_TRUE(JournalOf(g.machine(), "net").empty());
  std::vector<std::string> changed;
  for (const auto& entry : JournalOf(g.machine(), "NetUserSetInfo")) changed.push_back(entry.args.at(0));
  for (const char* account : {"Administrator", "broken", "carol"})
    EXPECT_NE(std::find(changed.begin(), changed.end(), account), changed.end()) << account;
  EXPECT_EQ(AccountPassword(g.machine(), "carol"), kFwcfg);
  EXPECT_EQ(AccountPassword(g.machine(), "broken"), std::nullopt);
  const auto admin = AccountPassword(g.machine(), "Administrator");
  EXPECT_TRUE(admin == kQueued || admin == kHandEdited) << admin.value_or("<none>");

  ExpectNoPassword(g.machine().root(), printed);
}

}  // namespace
}  // namespace brivel::testing
