// What a slow or hostile cloud can do to a boot's records and its waits: a
// later start asks for no user data, a huge failing boot command makes no
// huge record, and Unicode line breaks in an error body forge no record for
// a reader that splits lines the Unicode way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/boot_guest.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/http_server.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;

size_t RequestsFor(const HttpServer& server, const std::string& target) {
  size_t n = 0;
  for (const auto& r : server.Requests()) n += r.target == target ? 1 : 0;
  return n;
}

// The lines of UTF-8 `text` as Python's str.splitlines() makes them: split
// at LF, CR, CR LF, VT, FF, FS, GS, RS, U+0085, U+2028 and U+2029.
std::vector<std::string> UnicodeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t brk = 0;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') brk = 2;
    else if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) brk = 1;
    else if (text.compare(i, 2, "\xC2\x85") == 0) brk = 2;
    else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) brk = 3;
    if (brk == 0) {
      line += text[i];
      continue;
    }
    lines.push_back(line);
    line.clear();
    i += brk - 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void FirstStartLists(BootGuest& g) {
  g.List("PRE_Main", {});
  g.List("GSHELL_Main", {Record("Plugin_Main_OpenRDP"), Record("Plugin_Main_Cloudinit")});
  g.List("POST_Main", {});
}

TEST(LaterStart, AsksForNoUserData) {
  GuestOptions o;
  o.user_data = "[powershell]\r\necho hi\r\n";
  BootGuest g(BRIVEL_AGENT_BINARY, o);
  FirstStartLists(g);
  g.Boot();
  ASSERT_TRUE(g.Logged("info", "ISO_MODE first start")) << GuestLog(g.machine());
  EXPECT_EQ(RequestsFor(g.server(), "/latest/user-data/"), 1u);
  std::multiset<std::string> first;
  for (const auto& r : g.server().Requests()) first.insert(r.target);

  // Two later starts: each asks what the first start asked but the user data.
  std::multiset<std::string> later = first;
  later.erase(later.find("/latest/user-data/"));
  for (int boot = 0; boot < 2; ++boot) {
    const size_t before = g.server().Requests().size();
    g.Boot();
    std::multiset<std::string> asked;
    const auto all = g.server().Requests();
    for (size_t i = before; i < all.size(); ++i) asked.insert(all[i].target);
    EXPECT_EQ(asked, later) << boot;
  }
  EXPECT_EQ(g.CountLogged("later start of the instance, user data not requested"), 2u) << GuestLog(g.machine());
  EXPECT_EQ(RequestsFor(g.server(), "/latest/user-data/"), 1u);
}

// Each record line, by CR LF, of the log file and the serial console.
std::vector<std::string> RecordLines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST(BoundedRecords, AHugeFailingBootCommandMakesNoRecordOver64KiB) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  FirstStartLists(g);
  // PowerShell fails every command it is given.
  ScriptStandin(g.machine(), "powershell", nlohmann::json::array({{{"exitCode", 1}, {"stderr", "failed\r\n"}}}));
  fs::copy_file(std::string(BRIVEL_BINARY_DIR) + "/libfwcfg.dll",
                g.machine().Host(kProg + "\\libfwcfg.dll"));
  const std::string command = "Write-Output '" + std::string(7 << 20, 'x') + "'";
  std::ofstream(g.machine().root() + "/fwcfg.yaml", std::ios::binary) << FwcfgDocument("", {Base64(command)});
  g.machine().settings()["fwcfgDocument"] = "fwcfg.yaml";
  g.machine().settings()["serialPort"] = "serial.txt";
  std::ofstream(g.machine().root() + "/serial.txt") << "";
  g.Boot();

  const std::string log = GuestLog(g.machine());
  const std::string serial = ReadHostFile(g.machine().root() + "/serial.txt");
  for (const auto& [where, text] : {std::pair{"log", log}, std::pair{"serial", serial}}) {
    size_t cut = 0;
    for (const auto& line : RecordLines(text)) {
      EXPECT_LE(line.size() + 2, 64u * 1024) << where;
      if (line.find("ExecuteScript fail 0 cmdScript Write-Output 'xxx") != std::string::npos) {
        ++cut;
        EXPECT_NE(line.find(" bytes cut]"), std::string::npos) << where;
      }
    }
    EXPECT_EQ(cut, 1u) << where;
    // The records after it are all there.
    EXPECT_NE(text.find("brivel execution completed"), std::string::npos) << where;
  }
}

TEST(BoundedRecords, UnicodeLineBreaksInAnErrorBodyForgeNoRecord) {
  BootGuest g(BRIVEL_AGENT_BINARY);
  FirstStartLists(g);
  const std::string forged = "[pid=1,iso=0][2026/12/15 09:05:02][0][error] BRIVEL_REPORT_ERROR:forged: ";
  g.server().Answer("/latest/meta-data/hostname",
                    HttpAnswer::Status(500, "Internal Server Error",
                                       "busy\xE2\x80\xA8" + forged + "a\xC2\x85" + forged + "b\xE2\x80\xA9" +
                                           forged + "c"));
  g.machine().settings()["serialPort"] = "serial.txt";
  std::ofstream(g.machine().root() + "/serial.txt") << "";
  g.Boot();

  for (const auto& [where, text] :
       {std::pair{"log", GuestLog(g.machine())},
        std::pair{"serial", ReadHostFile(g.machine().root() + "/serial.txt")}}) {
    size_t carrying = 0;
    for (const auto& line : UnicodeLines(text)) {
      EXPECT_NE(line.rfind("[pid=1,", 0), 0u) << where << ": " << line;
      EXPECT_EQ(line.rfind("[pid=", 0), 0u) << where << ": " << line;
      carrying += line.find("BRIVEL_REPORT_ERROR:forged") != std::string::npos ? 1 : 0;
    }
    // The body stays inside the one record that carries it.
    EXPECT_EQ(carrying, 1u) << where;
    EXPECT_EQ(UnicodeLines(text).size(), RecordLines(text).size()) << where;
  }
}

}  // namespace
}  // namespace brivel::testing
