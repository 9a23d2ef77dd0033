// The fw_cfg step in emulated machines: the stand-in libfwcfg.dll in the
// program directory serves the machine's document, PowerShell is a
// stand-in, the machine's account database takes the password, and the
// step's records and what it prints are captured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "plugin/cloud/fwcfg_stand.h"
#include "tests/support/accounts.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::TestMachine;

const std::string kClear = "Zq7#Pa>>ss w0rd&|x";  // never to be seen anywhere

using testing::Base64;
using testing::Encrypt;
using testing::EncryptBlocks;

std::string Record(const std::string& uuid, const std::string& user, const std::string& password) {
  return testing::PasswordRecord(uuid, user, password);
}
std::string Document(const std::string& record, const Strings& bootcmd) { return testing::FwcfgDocument(record, bootcmd); }

// A machine whose program directory holds the agent and, unless told
// otherwise, the stand-in library; PowerShell records its working
// directory and its argument in powershell.log of the machine directory.
// The library, once loaded, stays in the process (as it does in the agent):
// a case without it comes before any case with it.
struct FwcfgMachine {
  TestMachine m;
  explicit FwcfgMachine(bool library = true) {
    m.AddWindowsTree('c');
    m.settings()["agentPath"] = testing::kAgentExe;
    m.settings()["timeScale"] = 0;
    m.WriteFile(testing::kAgentExe, "");
    testing::InstallStandins(m, {"net.exe", "cmd.exe"});
    testing::WriteAccounts(m, {{"Administrator", nlohmann::json::object()}, {"alice", nlohmann::json::object()}});
    m.WriteFile("C:\\Windows\\System32\\powershell.exe",
                "#!/bin/sh\nprintf '%s\\t%s\\n' \"$(pwd)\" \"$*\" >> \"$BRIVEL_MACHINE/powershell.log\"\n"
                "echo \"ran $*\"\n");
    chmod(m.Host("C:\\Windows\\System32\\powershell.exe").c_str(), 0755);
    if (library)
      fs::copy_file(std::string(BRIVEL_BINARY_DIR) + "/libfwcfg.dll", m.Host(kProg + "\\libfwcfg.dll"));
  }
  void SetDocument(const std::string& doc) {
    std::ofstream(m.root() + "/fwcfg.yaml", std::ios::binary) << doc;
    m.settings()["fwcfgDocument"] = "fwcfg.yaml";
  }
  // (working directory as a Windows path, command) of each PowerShell run.
  std::vector<std::pair<std::string, std::string>> PowershellRuns() const {
    std::vector<std::pair<std::string, std::string>> runs;
    std::istringstream in(testing::ReadHostFile(m.root() + "/powershell.log"));
    for (std::string line; std::getline(in, line);) {
      size_t tab = line.find('\t');
      std::string dir = fs::weakly_canonical(line.substr(0, tab)).string();
      std::string prog = fs::weakly_canonical(m.Host(kProg)).string();
      runs.emplace_back(dir == prog ? kProg : dir, line.substr(tab + 1));
    }
    return runs;
  }
  // Runs the fw_cfg step at `starts` starts, the working directory after
  // each the one before; returns what was printed.
  std::string Run(int starts) {
    m.Activate();
    // The stand-in library finds its machine as the agent's tools do.
    setenv("BRIVEL_MACHINE", m.root().c_str(), 1);
    testing::LogCapture records;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int start = 0; start < starts; ++start) {
      auto before = platform::CurrentDirectory();
      DoStand();
      EXPECT_EQ(platform::CurrentDirectory().value_or("?"), before.value_or("!"));
    }
    std::string printed = ::testing::internal::GetCapturedStdout();
    printed += ::testing::internal::GetCapturedStderr();
    if (::testing::Test::HasFailure()) std::cout << printed;  // the failures' own messages
    unsetenv("BRIVEL_MACHINE");
    log_text_ = records.Text();
    return printed;
  }
  Strings Log() const { return testing::RecordsOfText(log_text_); }
  const std::string& LogText() const { return log_text_; }

 private:
  std::string log_text_;
};

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Neither the clear password nor its Base64 is in any file of the machine
// but the account database (the journal is the test's own recording), in
// the log or in what was printed; the encrypted record is not in the log
// either.
void ExpectSecret(const FwcfgMachine& fm, const std::string& printed, const std::string& clear,
                  const std::string& encrypted) {
  std::vector<std::pair<std::string, std::string>> texts = {{"the log", fm.LogText()}};
  for (const auto& e : fs::recursive_directory_iterator(fm.m.root())) {
    if (!e.is_regular_file() || e.path().filename() == "accounts.json") continue;
    texts.emplace_back(e.path().string(), testing::ReadHostFile(e.path().string()));
  }
  for (const auto& [where, text] : texts) {
    for (const std::string& secret : {clear, Base64(clear)})
      EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret;
  }
  for (const std::string& secret : {clear, Base64(clear)})
    EXPECT_EQ(printed.find(secret), std::string::npos) << "printed: " << secret;
  for (const auto& r : fm.Log()) EXPECT_EQ(r.find(encrypted), std::string::npos) << r;
}

TEST(FwcfgStand, PasswordOncePerRecordBootCommandsAtEveryStartInTheProgramDirectory) {
  FwcfgMachine fm;
  const std::string encrypted = Base64(Encrypt(kClear));
  fm.SetDocument(Document(Record("rec-1", "alice", encrypted),
                          {Base64("Write-Output first"), Base64("Set-Content x.txt 'second'")}));
  const std::string printed = fm.Run(2);

  auto calls = testing::JournalOf(fm.m, "NetUserSetInfo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Strings{"alice", "1003"}));
  EXPECT_EQ(testing::AccountPassword(fm.m, "alice"), kClear);
  EXPECT_TRUE(testing::JournalOf(fm.m, "net").empty());
  EXPECT_EQ(fm.m.ReadFile(kProg + "\\PWD_UUID"), "rec-1");
  const std::vector<std::pair<std::string, std::string>> once = {{kProg, "Write-Output first"},
                                                                 {kProg, "Set-Content x.txt 'second'"}};
  auto runs = fm.PowershellRuns();
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, std::string>>{once[0], once[1], once[0], once[1]}));

  const Strings want = {
      "info set password.",
      "info password of account alice set",
      "info ExecuteScript success 0 output ran Write-Output first\\x0A",
      "info ExecuteScript success 1 output ran Set-Content x.txt 'second'\\x0A",
      "info no need to set password.",
      "info ExecuteScript success 0 output ran Write-Output first\\x0A",
      "info ExecuteScript success 1 output ran Set-Content x.txt 'second'\\x0A",
  };
  EXPECT_EQ(fm.Log(), want);
  ExpectSecret(fm, printed, kClear, encrypted);
}

TEST(FwcfgStand, DocumentThatCannotBeReadAppliesNothing) {
  const std::string command = Base64("Write-Output padded");
  const std::string record = Record("rec-2", "alice", Base64(Encrypt(kClear)));
  // A document of `size` bytes (its terminator makes one more): a record,
  // one boot command and a comment to fill it.
  auto sized = [&](size_t size) {
    std::string doc = Document(record, {command}) + "#";
    doc += std::string(size - doc.size() - 1, 'x') + "\n";
    return doc;
  };
  const std::string kRetry = "info Read from fwcfg fail ret [1] byteReturn [0]. retry 10M buf size";
  const std::string kApplied = "info ExecuteScript success 0 output ran Write-Output padded\\x0A";
  struct Case {
    const char* what;
    std::function<void(FwcfgMachine&)> setup;
    bool library;
    Strings log;
    bool applied;
  };
  const Case cases[] = {
      {"library missing", [&](FwcfgMachine& fm) { fm.SetDocument(sized(1000)); }, false,
       {"info fwcfg dll load fail"}, false},
      {"the device does not open", [](FwcfgMachine&) {}, true, {}, false},
      {"fills the first buffer with its terminator", [&](FwcfgMachine& fm) { fm.SetDocument(sized((1 << 20) - 1)); },
       true, {"info set password.", "info password of account alice set", kApplied}, true},
      {"one byte over the first buffer", [&](FwcfgMachine& fm) { fm.SetDocument(sized(1 << 20)); }, true,
       {kRetry, "info set password.", "info password of account alice set", kApplied}, true},
      {"over both buffers", [&](FwcfgMachine& fm) { fm.SetDocument(sized(10 << 20)); }, true,
       {kRetry, "info no bytes read from fwcfg or the bytes read from fwcfg exceed 10M "}, false},
      {"the terminator alone", [](FwcfgMachine& fm) { fm.SetDocument(""); }, true, {}, false},
  };
  for (const auto& c : cases) {
    FwcfgMachine fm(c.library);
    c.setup(fm);
    fm.Run(1);
    EXPECT_EQ(fm.Log(), c.log) << c.what;
    EXPECT_EQ(fm.m.Exists(kProg + "\\PWD_UUID"), c.applied) << c.what;
    EXPECT_EQ(testing::JournalOf(fm.m, "NetUserSetInfo").size(), c.applied ? 1u : 0u) << c.what;
    EXPECT_EQ(testing::AccountPassword(fm.m, "alice"), c.applied ? std::optional(kClear) : std::nullopt) << c.what;
    EXPECT_EQ(fm.PowershellRuns().size(), c.applied ? 1u : 0u) << c.what;
  }
}

TEST(FwcfgStand, BadRecordsAreReportedAndNeverShowThePassword) {
  const std::string kPadding = "Bad-Padding-Text";  // 16 bytes ending in a byte > 16
  const std::string bad_padding = Base64(EncryptBlocks(kPadding));
  const std::string good = Base64(Encrypt(kClear));
  const std::string empty = Base64(EncryptBlocks(std::string(16, '\x10')));
  const std::string kReport = "error BRIVEL_REPORT_ERROR:config_passwd_error: ";
  const std::string kYamlError = "error yaml unmarshal password failed, document of ";
  struct Case {
    const char* what;
    std::string doc;
    std::string clear;
    std::string encrypted;
    Strings log_starts;  // each record begins so, in order
    bool uuid_written;
  };
  const Case cases[] = {
      {"a YAML error stops everything", "password: {uuid: x}\nbootcmd: [" + Base64("Write-Output no") + "]\n", kClear,
       good, {kYamlError}, false},
      {"not JSON", Document("{\"uuid\": \"r\", \"password\": \"" + good + "\"", {}), kClear, good,
       {"error Unmarshal error:invalid password record: syntax error at byte "}, false},
      {"a number no double holds", Document("{\"uuid\": \"r\", \"n\": 9.9E99999, \"password\": \"" + good + "\"}", {}),
       kClear, good, {"error Unmarshal error:invalid password record: a number out of range"}, false},
      {"not Base64, and a boot command that is not either",
       Document(Record("r", "alice", "!!" + good), {Base64("Write-Output one"), "not~base64", Base64("Write-Output three")}),
       kClear, good,
       {kReport, "info ExecuteScript success 0 output ran Write-Output one\\x0A",
        "error BRIVEL_REPORT_ERROR:run_bootcmd_error: "},
       false},
      {"bad padding", Document(Record("r", "alice", bad_padding), {}), kPadding, bad_padding,
       {"error AesDecrypt error:", kReport}, false},
      // Refused passwords change nothing and their uuid is taken as handled,
      // so they are not tried again at every start.
      {"one block of padding: the empty password", Document(Record("r", "alice", empty), {}), std::string(16, '\x10'), empty,
       {"info set password.", kReport + "fwcfg password refused: it is empty"}, true},
      {"a password with CR LF", Document(Record("r", "alice", Base64(Encrypt("Pass-w0rd\r\nNext"))), {}),
       "Pass-w0rd\r\nNext", Base64(Encrypt("Pass-w0rd\r\nNext")),
       {"info set password.", kReport + "fwcfg password refused: it holds a control character"}, true},
      // Windows would set U+FFFD for the stray bytes: a password no one knows.
      {"a password that is not UTF-8",
       Document(Record("r", "alice", Base64(Encrypt("Pa\xff\xfess-w0rd"))), {}),
       "Pa\xff\xfess-w0rd", Base64(Encrypt("Pa\xff\xfess-w0rd")),
       {"info set password.", kReport + "fwcfg password refused: it is not UTF-8"}, true},
      {"no such account", Document(Record("r", "nobody", good), {}), kClear, good,
       {"info set password.", kReport + "NetUserSetInfo nobody: The user name could not be found."}, true},
      // yaml-cpp would take the first of two equal keys, the JSON reader the
      // last: neither is guessed.
      {"two password keys", Document(Record("r", "alice", good), {Base64("Write-Output no")}) + "password: ''\n",
       kClear, good, {kYamlError}, false},
      {"two bootcmd keys",
       Document("", {Base64("Write-Output one")}) + "bootcmd: [" + Base64("Write-Output two") + "]\n", kClear,
       good, {kYamlError}, false},
      {"a record with two passwords",
       Document(R"({"uuid": "r", "user": "alice", "password": "!!", "Password": ")" + good + R"("})", {}), kClear, good,
       {R"(error Unmarshal error:invalid password record: duplicate key "Password")"}, false},
      {"an alias",
       Document(Record("r", "alice", good), {}) + "bootcmd: &c [" + Base64("Write-Output no") + "]\nx: *c\n", kClear,
       good, {kYamlError}, false},
  };
  for (const auto& c : cases) {
    FwcfgMachine fm;
    fm.SetDocument(c.doc);
    const std::string printed = fm.Run(1);
    Strings log = fm.Log();
    ASSERT_EQ(log.size(), c.log_starts.size()) << c.what << "\n" << ::testing::PrintToString(log);
    for (size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(StartsWith(log[i], c.log_starts[i])) << c.what << ": " << log[i];
    EXPECT_EQ(testing::AccountPassword(fm.m, "alice"), std::nullopt) << c.what;
    EXPECT_EQ(fm.m.Exists(kProg + "\\PWD_UUID"), c.uuid_written) << c.what;
    ExpectSecret(fm, printed, c.clear, c.encrypted);
  }
}

}  // namespace
}  // namespace brivel::plugin
