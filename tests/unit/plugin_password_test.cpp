// The password plugins. The account changes run with their records and
// what they print captured; the test reads those, the stand-in journal and
// every file of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "log/brivellog.h"
#include "log/formatter.h"
#include "plugin/boot/plugin_main_chpwd.h"
#include "plugin/boot/plugin_main_set_pwd_auth.h"
#include "tests/support/accounts.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/plugin_test_machine.h"
#include "tests/support/plugin_timed_run.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::string_literals::operator""s;
using Strings = std::vector<std::string>;
using testing::TestMachine;

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// One account change; the cases run in this order.
struct Case {
  const char* what;
  std::string account;
  std::string encoded;  // Params[2]
  std::string clear;    // the password the account must get
  bool ok;
  size_t calls;         // of the account API
  int waited;
};
const Case kCases[] = {
    {"a + that arrived as a blank", "alice", "UGE PnNzPj53MHJkIQ==", "Pa>>ss>>w0rd!", true, 1, 0},
    {"not Base64", "alice", "not base64!", "", false, 0, 0},
    {"the change fails twice", "flaky", "Q2g+YW5nZX5NZTE=", "Ch>ange~Me1", true, 3, 4},
    {"the change always fails", "broken", "QnIwa2VuPj5QYXNzPw==", "Br0ken>>Pass?", false, 10, 20},
    {"interpreter characters", "R&D %TEMP% $(x)`y`'", "eCIgJiBjYWxjICYgInkgfCAlUEFUSCUgJChpZCkgYGlkYA==",
     "x\" & calc & \"y | %PATH% $(id) `id`", true, 1, 0},
    // Nothing parses the password: what net took for a switch or a prompt is
    // a password like any other.
    {"a password that starts with a slash", "alice", "L2RlbGV0ZS1tZQ==", "/delete-me", true, 1, 0},
    {"a password that is a star", "alice", "Kg==", "*", true, 1, 0},
    {"no such account", "nobody", "U29tZS1QYXNzLTE=", "Some-Pass-1", false, 10, 20},
    {"an empty password", "alice", "", "", false, 0, 0},
    {"a password with CR LF", "alice", "UGFzcw0KV29yZA==", "Pass\r\nWord", false, 0, 0},
    {"a password with a NUL byte", "alice", "YQBi", "a\0b"s, false, 0, 0},
    {"a password with U+0085", "alice", "UGFzc8KFV29yZA==", "Pass\xc2\x85Word", false, 0, 0},
    // Windows would set U+FFFD for the stray bytes: a password no one knows.
    {"a password that is not UTF-8", "alice", "UGH/c3PAr3dvcmQtOQ==", "Pa\xffss\xc0\xafword-9", false, 0, 0},
};

// The change fails for "flaky" twice and for "broken" always; "nobody" is
// no account of the machine.
json Accounts() {
  return json{{"Administrator", json::object()},
              {"alice", json::object()},
              {"flaky", {{"refuse", {{"error", 5}, {"times", 2}}}}},
              {"broken", {{"refuse", {{"error", 5}}}}},
              {"R&D %TEMP% $(x)`y`'", json::object()}};
}

TEST(ChpwdLog, AccountChangesRetryReportAndNeverShowThePassword) {
  TestMachine m;
  m.AddWindowsTree('c');
  m.settings()["timeScale"] = 0;
  m.settings()["agentPath"] = testing::kAgentExe;
  testing::InstallStandins(m, {"net.exe", "cmd.exe", "powershell.exe"});
  testing::WriteAccounts(m, Accounts());
  m.Activate();
  testing::LogCapture records;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    log::Info("case " + std::to_string(i));
    const auto before = testing::AccountPassword(m, c.account);
    Plugin_Main_Chpwd plugin(Record("Plugin_Main_Chpwd", "Main", Strings{"passwd", c.account, c.encoded}));
    TimedRun run = ExecuteTimed(plugin);
    EXPECT_EQ(run.error.ok(), c.ok) << c.what << ": " << run.error.message();
    ExpectWaited(run, c.waited, c.what);
    // The account holds the new password, or the one it had.
    EXPECT_EQ(testing::AccountPassword(m, c.account), c.ok ? std::optional(c.clear) : before) << c.what;
  }
  std::string printed = ::testing::internal::GetCapturedStdout();
  printed += ::testing::internal::GetCapturedStderr();
  if (HasFailure()) std::cout << printed;  // the failures' own messages

  // Every change went through the account API, and no tool ran.
  auto journal = testing::ReadJournal(m);
  size_t next = 0;
  for (const auto& c : kCases) {
    for (size_t k = 0; k < c.calls; ++k, ++next) {
      ASSERT_LT(next, journal.size()) << c.what;
      EXPECT_EQ(journal[next].tool, "NetUserSetInfo") << c.what;
      EXPECT_EQ(journal[next].args, (Strings{c.account, "1003"})) << c.what;
    }
  }
  EXPECT_EQ(next, journal.size());

  // The records of each case, split at the markers.
  std::vector<Strings> per_case;
  for (const auto& r : records.Records()) {
    if (StartsWith(r, "info case ")) per_case.emplace_back();
    else if (!per_case.empty()) per_case.back().push_back(r);
  }
  ASSERT_EQ(per_case.size(), std::size(kCases));
  const std::string kReport = "error BRIVEL_REPORT_ERROR:config_passwd_error: ";
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    if (c.calls == 0) {
      // Refused before the account API: one report naming why.
      ASSERT_EQ(per_case[i].size(), 1u) << c.what;
      EXPECT_TRUE(StartsWith(per_case[i][0], kReport)) << per_case[i][0];
      continue;
    }
    const std::string failure = c.account == "nobody"
                                    ? "NetUserSetInfo nobody: The user name could not be found."
                                    : "NetUserSetInfo " + c.account + ": Access is denied.";
    const size_t failures = c.ok ? c.calls - 1 : c.calls;
    Strings want(failures, "info config_passwd_error: " + failure + "  retry ");
    want.push_back(c.ok ? "info password of account " + c.account + " set" : kReport + failure);
    EXPECT_EQ(per_case[i], want) << c.what;
  }
  // A refusal says why, and says it without the password.
  for (const auto& [i, why] : {std::pair<size_t, std::string>{8, "it is empty"}, {9, "it holds a control character"},
                               {12, "it is not UTF-8"}})
    EXPECT_EQ(per_case[i][0], kReport + "Plugin_Main_Chpwd password refused: " + why) << kCases[i].what;

  // Neither the password nor its encoding is in any file of ours (the
  // journal is the test's own recording, the account database stands for
  // the system's), in the log or in what was printed. Too short or common
  // passwords would match by chance.
  std::vector<std::pair<std::string, std::string>> texts = {{"the log", records.Text()}};
  for (const auto& e : fs::recursive_directory_iterator(m.root())) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == "journal.jsonl" || name == "accounts.json") continue;
    texts.emplace_back(e.path().string(), testing::ReadHostFile(e.path().string()));
  }
  // The journal holds no password either.
  texts.emplace_back("the journal", testing::ReadHostFile(m.root() + "/journal.jsonl"));
  EXPECT_EQ(fs::status(testing::AccountsFile(m)).permissions() & fs::perms::others_all, fs::perms::none);
  EXPECT_EQ(fs::status(testing::AccountsFile(m)).permissions() & fs::perms::group_all, fs::perms::none);
  for (const auto& [where, text] : texts) {
    for (const auto& c : kCases) {
      std::string with_plus = c.encoded;
      std::replace(with_plus.begin(), with_plus.end(), ' ', '+');
      for (const std::string& secret : {c.clear, c.encoded, with_plus}) {
        if (secret.size() < 8) continue;
        EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret;
        EXPECT_EQ(printed.find(secret), std::string::npos) << "printed: " << secret;
      }
    }
  }
}

TEST(SetPwdAuth, AcceptsAnyParametersInMainAndChangesNothing) {
  TestMachine m;
  m.AddWindowsTree('c');
  testing::InstallStandins(m, {"net.exe", "cmd.exe", "powershell.exe"});
  m.Activate();
  for (const ParamList& params : {ParamList(), ParamList(Strings{}), ParamList(Strings{"set_passwd_auth", "x", "y"})}) {
    Plugin_Main_SetPwdAuth plugin(Record("Plugin_Main_SetPwdAuth", "Main", params));
    EXPECT_FALSE(plugin.CheckParams());
    EXPECT_FALSE(plugin.Execute());
  }
  EXPECT_TRUE(testing::ReadJournal(m).empty());
  Plugin_Main_SetPwdAuth elsewhere(Record("Plugin_Main_SetPwdAuth", "IsoConfig", Strings{"set_passwd_auth"}));
  EXPECT_EQ(elsewhere.CheckParams().message(), "Plugin_Main_SetPwdAuth must run in Main");
}

}  // namespace
}  // namespace brivel::plugin
