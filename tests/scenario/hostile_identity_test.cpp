// A first boot whose metadata service answers like an attacker: error bodies
// and instance ids carrying CR LF and a record of their own, option-shaped
// server values, ids that cannot name a directory. Whatever it answers, the
// boot completes, every line of the log file and the serial console is one
// record of the agent, no tool receives an option-shaped value and no list
// of the program directory keeps the queued password.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/boot_guest.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/iso_guest.h"
#include "tests/support/log_records.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kCompleted[] = "brivel execution completed,need reboot [false]";
constexpr char kForged[] = "[pid=1,iso=0][2026/12/15 09:05:02][0][error] BRIVEL_REPORT_ERROR:forged_category: FORGED";
constexpr char kIdRefused[] = "GetInstanceAndLocalIp failed:invalid instance id: ";
const std::string kPassword = "Qu3ued&Pa ss%x%";

size_t CountStarting(const std::vector<std::string>& records, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                           [&](const std::string& r) { return r.rfind(prefix, 0) == 0; }));
}

// Every line of a sink must be a record of this process: none unparsed,
// none forged.
void ExpectOnlyOwnRecords(const std::string& where, const std::string& text) {
  static const std::regex kHead(R"(^\[pid=\d+,iso=0\]\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\]\[\d{13}\]\[(info|error)\] )");
  size_t start = 0, lines = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2, ++lines) {
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line.substr(0, 80), kHead)) << where << ": " << line.substr(0, 300);
    EXPECT_EQ(line.find('\n'), std::string::npos) << where << ": " << line.substr(0, 300);
    EXPECT_NE(line.rfind("[pid=1,", 0), 0u) << where << ": " << line.substr(0, 300);
  }
  EXPECT_EQ(start, text.size()) << where << " ends inside a line";
  EXPECT_GT(lines, 0u) << where;
}

// No file directly in the program directory (the lists and their tagged
// copies) holds the queued password, clear or in Base64.
void ExpectNoPasswordInProgramDirectory(const TestMachine& m) {
  for (const auto& e : fs::directory_iterator(m.Host(kProg))) {
    if (!e.is_regular_file() || e.path().filename() == "brivel.exe") continue;
    const std::string text = ReadHostFile(e.path().string());
    EXPECT_EQ(text.find(Base64(kPassword)), std::string::npos) << e.path();
    EXPECT_EQ(text.find(kPassword), std::string::npos) << e.path();
  }
}

TEST(HostileIdentity, ABootCompletesAndItsRecordsStayItsOwn) {
  struct Case {
    const char* what;
    std::function<void(BootGuest&)> answer;
    const char* instance;  // the directory the lists are filed into
    bool id_refused;       // identity failed, reported once
    const char* record;    // part of an error record; empty: none expected
  };
  const std::string forged_body = std::string("b\r\n") + kForged;
  const Case cases[] = {
      {"a host-name error body with a record",
       [&](BootGuest& g) {
         g.server().Answer("/latest/meta-data/hostname", HttpAnswer::Status(500, "Internal Server Error", forged_body));
       },
       "i-boot", false, "HttpGet hostname error 500 Internal Server Error b\\x0D\\x0A[pid=1,iso=0]"},
      {"an instance id with a record",
       [&](BootGuest& g) {
         g.server().Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-1\r\n" + std::string(kForged)));
       },
       "metaservernotavailable", true, "invalid instance id: i-1\\x0D\\x0A[pid=1,iso=0]"},
      {"an option-shaped KMS server",
       [](BootGuest& g) { g.server().Answer("/latest/meta-data/kms-server", HttpAnswer::Ok("-ato")); },
       "i-boot", false, "plugin Plugin_Main_ConfigKms execute failed! Plugin_Main_ConfigKms invalid server: -ato"},
      {"option-shaped time servers",
       [](BootGuest& g) { g.server().Answer("/latest/meta-data/ntp-conf/ntp-servers", HttpAnswer::Ok("ntp1\r\n-x")); },
       "i-boot", false, "Plugin_Main_ConfigNtp invalid server list: ntp1,-x"},
      // Under the 64 KiB cap of a metadata value: the id itself is refused.
      {"an instance id of 60,000 characters",
       [](BootGuest& g) {
         g.server().Answer("/latest/meta-data/instance-id", HttpAnswer::Ok(std::string(60000, 'i')));
       },
       "metaservernotavailable", true, ""},
      {"an instance id of dots",
       [](BootGuest& g) { g.server().Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("..")); },
       "metaservernotavailable", true, "invalid instance id: .."},
      {"an instance id ending in a blank",
       [](BootGuest& g) { g.server().Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-boot ")); },
       "metaservernotavailable", true, "invalid instance id: i-boot "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootGuest g(BRIVEL_AGENT_BINARY);
    g.machine().settings()["serialPort"] = "serial.txt";
    std::ofstream(g.machine().root() + "/serial.txt").flush();
    g.server().Answer("/latest/meta-data/kms-server", HttpAnswer::Ok("kms.example:1688"));
    c.answer(g);
    plugin::Plugin chpwd = Record("Plugin_Main_Chpwd");
    chpwd.Params = std::vector<std::string>{"passwd", "Administrator", Base64(kPassword)};
    g.List("PRE_Main", {});
    g.List("GSHELL_Main", {chpwd, Record("Plugin_Main_Cloudinit")});
    g.List("POST_Main", {});
    g.Boot();

    const std::string log = GuestLog(g.machine());
    EXPECT_TRUE(g.Logged("info", kCompleted)) << log.substr(0, 4000);
    ExpectOnlyOwnRecords("log file", log);
    ExpectOnlyOwnRecords("serial console", ReadHostFile(g.machine().root() + "/serial.txt"));

    LogReading strict;
    strict.join_continuations = false;
    const auto records = LogRecords(g.machine(), kProg + "\\log", strict);
    EXPECT_EQ(CountStarting(records, "error BRIVEL_REPORT_ERROR:forged_category"), 0u);
    EXPECT_EQ(CountStarting(records, std::string("error ") + kIdRefused), c.id_refused ? 1u : 0u) << log.substr(0, 4000);
    if (*c.record != '\0') {
      const bool found = std::any_of(records.begin(), records.end(), [&](const std::string& r) {
        return r.rfind("error ", 0) == 0 && r.find(c.record) != std::string::npos;
      });
      EXPECT_TRUE(found) << c.record << "\n" << log.substr(0, 6000);
    }
    // A refused id costs one request, not the thirty passes of an outage.
    if (c.id_refused) {
      size_t asked = 0;
      for (const auto& r : g.server().Requests()) asked += r.target == "/latest/meta-data/instance-id";
      EXPECT_EQ(asked, 1u);
    }

    // The used lists are filed into the instance directory, the password masked.
    EXPECT_FALSE(g.Exists("GSHELL_Main"));
    EXPECT_FALSE(g.Exists("GSHELL_Main_del"));
    EXPECT_TRUE(g.Exists(std::string("INSTANCE_") + c.instance)) << c.instance;
    ExpectNoPasswordInProgramDirectory(g.machine());

    // No tool received an option-shaped value.
    for (const auto& call : ReadJournal(g.machine())) {
      std::string seen = call.std_in;
      for (const auto& arg : call.args) seen += "\n" + arg;
      for (const auto& line : call.commands) seen += "\n" + line;
      EXPECT_EQ(seen.find("-skms -ato"), std::string::npos) << call.tool << ": " << seen;
      EXPECT_EQ(seen.find("-x,0x9"), std::string::npos) << call.tool << ": " << seen;
    }
  }
}

}  // namespace
}  // namespace brivel::testing
