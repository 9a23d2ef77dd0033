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
#include "plugin/main/plugin_main_chpwd.h"
#include "plugin/main/plugin_main_set_pwd_auth.h"
#include "tests/support/log_capture.h"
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

const std::string kProg = "C:\\ProgramData\\zorvik\\brivel";
const std::string kNetFailure = "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n\r\n";
const std::string kNetSuccess = "The command completed successfully.\r\n\r\n";

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// One account change; the cases run in this order.
struct Case {
  const char* what;
  std::string account;
  std::string encoded;  // Params[2]
  std::string clear;    // the password net must receive
  bool ok;
  size_t net_runs;
  int waited;
};
const Case kCases[] = {
    {"a + that arrived as a blank", "alice", "UGE PnNzPj53MHJkIQ==", "Pa>>ss>>w0rd!", true, 1, 0},
    {"not Base64", "alice", "not base64!", "", false, 0, 0},
    {"net fails twice", "flaky", "Q2g+YW5nZX5NZTE=", "Ch>ange~Me1", true, 3, 4},
    {"net always fails", "broken", "QnIwa2VuPj5QYXNzPw==", "Br0ken>>Pass?", false, 10, 20},
    {"interpreter characters", "R&D %TEMP% $(x)`y`'", "eCIgJiBjYWxjICYgInkgfCAlUEFUSCUgJChpZCkgYGlkYA==",
     "x\" & calc & \"y | %PATH% $(id) `id`", true, 1, 0},
    {"password net reads as a switch", "alice", "L2RlbGV0ZQ==", "/delete", false, 0, 0},
    {"password net reads as a prompt", "alice", "Kg==", "*", false, 0, 0},
    {"password with a NUL byte", "alice", "YQBi", "a\0b"s, false, 0, 0},
    // Windows would set U+FFFD for the stray bytes: a password no one knows.
    {"password that is not UTF-8", "alice", "UGH/c3PAr3dvcmQtOQ==", "Pa\xffss\xc0\xafword-9", false, 0, 0},
};

// net fails for "flaky" twice and for "broken" always.
json NetScript() {
  return json::array({
      {{"argsContain", "user flaky "}, {"times", 2}, {"exitCode", 2}, {"stdout", kNetFailure}},
      {{"argsContain", "user broken "}, {"exitCode", 2}, {"stdout", kNetFailure}},
      {{"stdout", kNetSuccess}},
  });
}

TEST(ChpwdLog, AccountChangesRetryReportAndNeverShowThePassword) {
  TestMachine m;
  m.AddWindowsTree('c');
  m.settings()["timeScale"] = 0;
  m.settings()["agentPath"] = kProg + "\\brivel.exe";
  testing::InstallStandins(m, {"net.exe", "cmd.exe", "powershell.exe"});
  testing::ScriptStandin(m, "net", NetScript());
  m.Activate();
  testing::LogCapture records;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    log::Info("case " + std::to_string(i));
    Plugin_Main_Chpwd plugin(Record("Plugin_Main_Chpwd", "Main", Strings{"passwd", c.account, c.encoded}));
    TimedRun run = ExecuteTimed(plugin);
    EXPECT_EQ(run.error.ok(), c.ok) << c.what << ": " << run.error.message();
    ExpectWaited(run, c.waited, c.what);
  }
  std::string printed = ::testing::internal::GetCapturedStdout();
  printed += ::testing::internal::GetCapturedStderr();
  if (HasFailure()) std::cout << printed;  // the failures' own messages

  // net ran with the exact three arguments, and only net ran.
  auto journal = testing::ReadJournal(m);
  size_t next = 0;
  for (const auto& c : kCases) {
    for (size_t k = 0; k < c.net_runs; ++k, ++next) {
      ASSERT_LT(next, journal.size()) << c.what;
      EXPECT_EQ(journal[next].tool, "net") << c.what;
      EXPECT_EQ(journal[next].args, (Strings{"user", c.account, c.clear})) << c.what;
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
  const std::string kRetry = "info config_passwd_error: net user ****: exit status 2  " + kNetFailure + "  retry ";
  const std::string kFailed = kReport + "net user ****: exit status 2  " + kNetFailure + " ";
  const std::string kSucceeded = "info stdout:net user **** stderr: err:<nil> output:" + kNetSuccess;
  // The tool's line ends stay inside the record, made printable.
  auto lf = [](const std::string& s) { return log::WithoutControlBytes(s); };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    const size_t failures = c.ok ? c.net_runs - 1 : c.net_runs;
    Strings want(failures, lf(kRetry));
    if (c.ok) want.push_back(lf(kSucceeded));
    else if (c.net_runs > 0) want.push_back(lf(kFailed));
    if (c.net_runs == 0) {
      // Refused before net: one report naming why, nothing of the password.
      ASSERT_EQ(per_case[i].size(), 1u) << c.what;
      EXPECT_TRUE(StartsWith(per_case[i][0], kReport)) << per_case[i][0];
      continue;
    }
    EXPECT_EQ(per_case[i], want) << c.what;
  }

  // Neither the password nor its encoding is in any file of ours (the
  // stand-in's journal is the test's own recording), in the log or in what
  // was printed. Too short or common passwords would match by chance.
  std::vector<std::pair<std::string, std::string>> texts = {{"the log", records.Text()}};
  for (const auto& e : fs::recursive_directory_iterator(m.root())) {
    if (!e.is_regular_file() || e.path().filename() == "journal.jsonl") continue;
    texts.emplace_back(e.path().string(), testing::ReadHostFile(e.path().string()));
  }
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
  for (const auto& r : records.Records()) {
    for (size_t at = r.find("net user"); at != std::string::npos; at = r.find("net user", at + 1))
      EXPECT_EQ(r.compare(at, 13, "net user ****"), 0) << r;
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
