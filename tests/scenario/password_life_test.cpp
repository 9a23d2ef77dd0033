// Passwords over several boots of one guest: a queued password that starts
// with "/" is set, queued and fw_cfg passwords that are empty or hold CR LF
// are refused once with a report and never tried again, and nothing of
// them reaches a tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/accounts.h"
#include "tests/support/boot_guest.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kReport[] = "BRIVEL_REPORT_ERROR:config_passwd_error: ";

size_t Reports(const TestMachine& m) {
  size_t n = 0;
  for (const auto& msg : LogMessages(m, "error")) n += msg.rfind(kReport, 0) == 0 ? 1 : 0;
  return n;
}

void SetFwcfg(BootGuest& g, const std::string& uuid, const std::string& ciphertext) {
  std::ofstream(g.machine().root() + "/fwcfg.yaml", std::ios::binary)
      << FwcfgDocument(PasswordRecord(uuid, "Administrator", Base64(ciphertext)), {});
}

TEST(PasswordLife, RefusedPasswordsAreReportedOnceAndNeverSet) {
  GuestOptions go;
  go.service_image_path = kProg + "\\brivel.exe service retry";
  BootGuest g(BRIVEL_AGENT_BINARY, go);
  WriteAccounts(g.machine(), {{"Administrator", json::object()}, {"alice", json::object()}});
  // The first boot's queue: a password net would have taken for a switch,
  // then two no one should have.
  g.List("GSHELL_Main", {Record("Plugin_Main_Cloudinit"),
                         WithParams(Record("Plugin_Main_Chpwd"), {"passwd", "alice", Base64("/Slash-Pa55")}),
                         WithParams(Record("Plugin_Main_Chpwd"), {"passwd", "alice", Base64("")}),
                         WithParams(Record("Plugin_Main_Chpwd"), {"passwd", "alice", Base64("Pa55\r\nword")})});
  g.List("PRE_Main", {});
  g.List("POST_Main", {});
  fs::copy_file(std::string(BRIVEL_BINARY_DIR) + "/libfwcfg.dll",
                g.machine().Host(kProg + "\\libfwcfg.dll"));
  g.machine().settings()["fwcfgDocument"] = "fwcfg.yaml";
  // One block that decrypts to padding alone: the empty password.
  SetFwcfg(g, "rec-empty", EncryptBlocks(std::string(16, '\x10')));

  g.Boot();
  EXPECT_TRUE(g.Logged("info", "ISO_MODE first start")) << GuestLog(g.machine());
  EXPECT_EQ(AccountPassword(g.machine(), "alice"), "/Slash-Pa55");
  EXPECT_EQ(AccountPassword(g.machine(), "Administrator"), std::nullopt);
  const auto errors = LogMessages(g.machine(), "error");
  for (const std::string why : {"Plugin_Main_Chpwd password refused: it is empty",
                                "Plugin_Main_Chpwd password refused: it holds a control character",
                                "fwcfg password refused: it is empty"})
    EXPECT_EQ(std::count(errors.begin(), errors.end(), kReport + why), 1) << why << "\n" << GuestLog(g.machine());
  EXPECT_EQ(Reports(g.machine()), 3u);
  // The refused record is taken as handled, and no refused record waits
  // for a retry.
  EXPECT_EQ(g.machine().ReadFile(kProg + "\\PWD_UUID"), "rec-empty");
  EXPECT_FALSE(g.Exists("INSTANCE_i-boot\\FAILED_PLUGIN")) << GuestLog(g.machine());
  const auto calls = JournalOf(g.machine(), "NetUserSetInfo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"alice", "1003"}));

  // A later start refuses nothing again.
  g.Boot();
  EXPECT_TRUE(g.Logged("info", "not first start")) << GuestLog(g.machine());
  EXPECT_EQ(Reports(g.machine()), 3u) << GuestLog(g.machine());
  EXPECT_EQ(g.CountLogged("no need to set password."), 1u);

  // The cloud sends a password with CR LF: refused at the next boot, and
  // only then.
  SetFwcfg(g, "rec-crlf", Encrypt("Pa55\r\nword"));
  g.Boot();
  g.Boot();
  const auto later = LogMessages(g.machine(), "error");
  const std::string crlf = std::string(kReport) + "fwcfg password refused: it holds a control character";
  EXPECT_EQ(std::count(later.begin(), later.end(), crlf), 1);
  EXPECT_EQ(Reports(g.machine()), 4u) << GuestLog(g.machine());
  EXPECT_EQ(g.machine().ReadFile(kProg + "\\PWD_UUID"), "rec-crlf");

  // Four boots: still the one change, and no tool was handed a password.
  EXPECT_EQ(JournalOf(g.machine(), "NetUserSetInfo").size(), 1u);
  EXPECT_EQ(AccountPassword(g.machine(), "Administrator"), std::nullopt);
  EXPECT_EQ(AccountPassword(g.machine(), "alice"), "/Slash-Pa55");
  const std::string journal = ReadHostFile(g.machine().root() + "/journal.jsonl");
  for (const std::string secret : {"Slash-Pa55", "Pa55\\r\\nword", "Pa55"})
    EXPECT_EQ(journal.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace brivel::testing
