#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "main/exit.h"
#include "platform/files.h"
#include "platform/posix/machine.h"
#include "platform/win_errors.h"
#include "tests/support/hives.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"
#include "tests/support/test_machine.h"
#include "utils/execute_script.h"
#include "utils/wait_group.h"

using brivel::testing::kProg;

namespace brivel::utils {
namespace {

using app::GetErrorCode;
using testing::JournalOf;
using testing::ScriptStandin;

// The prompt expected in front of each command in the interpreter's output, the added exit
// included.
constexpr char kPrompt[] = "C:\\Windows\\System32>";

class ExecuteScriptTest : public ::testing::Test {
 protected:
  // With with_tools false the machine has its Windows tree but none of the three programs. The
  // answers for cmd are set either way, since they do not install the program itself.
  explicit ExecuteScriptTest(bool with_tools = true) {
    machine_.AddWindowsTree('c');
    if (with_tools)
      testing::InstallStandins(machine_, {"cmd.exe", "powershell.exe", "diskpart.exe"});
    ScriptStandin(machine_, "cmd", {{"banner", "BANNER\r\n\r\n"}, {"answers", nlohmann::json::array()}});
    machine_.Activate();
  }

  testing::TestMachine machine_;
};

TEST_F(ExecuteScriptTest, OneCommandRunsInTheInterpreter) {
  // The first argument chooses the interpreter: false runs cmd, true runs PowerShell.
  CommandResult r = ExecuteScript(false, "echo hello");
  EXPECT_FALSE(r.error) << r.error.message();
  // Banner, prompt, the echoed command, its output, then the added exit.
  EXPECT_EQ(r.std_out, std::string("BANNER\r\n\r\n") + kPrompt + "echo hello\r\nhello\r\n\r\n" + kPrompt +
                           "exit\r\n");
  auto calls = JournalOf(machine_, "cmd");
  ASSERT_EQ(calls.size(), 1u);
  // The text travels on standard input and not on the command line. An "exit" line is added to it,
  // so "echo hello" arrives as "echo hello\nexit\n".
  EXPECT_EQ(calls[0].args, std::vector<std::string>{});
  EXPECT_EQ(calls[0].std_in, "echo hello\nexit\n");
}

TEST_F(ExecuteScriptTest, SeveralLinesRunInOneInterpreterAndTheAddedExitEndsIt) {
  CommandResult r = ExecuteScript(false, "echo one\necho two");
  EXPECT_FALSE(r.error) << r.error.message();
  // The leading line break matters: it finds the output line "one" and not the echoed command
  // "echo one", where a blank stands before the word.
  size_t one = r.std_out.find("\r\none\r\n");
  size_t two = r.std_out.find("\r\ntwo\r\n");
  ASSERT_NE(one, std::string::npos) << r.std_out;
  ASSERT_NE(two, std::string::npos) << r.std_out;
  EXPECT_LT(one, two);
  auto calls = JournalOf(machine_, "cmd");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].commands, (std::vector<std::string>{"echo one", "echo two", "exit"}));
}

TEST_F(ExecuteScriptTest, TextThatExitsItselfEndsTheInterpreterThere) {
  CommandResult r = ExecuteScript(false, "echo first\nexit 4\necho never");
  // The script's own exit ends the interpreter with 4. The added exit is then never reached, so
  // the journal shows two commands and not four.
  EXPECT_EQ(r.error.exit_status(), 4);
  EXPECT_NE(r.std_out.find("first\r\n"), std::string::npos);
  EXPECT_EQ(r.std_out.find("never\r\n"), std::string::npos);
  auto calls = JournalOf(machine_, "cmd");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].commands, (std::vector<std::string>{"echo first", "exit 4"}));
}

TEST_F(ExecuteScriptTest, BatchFilePathRunsTheBatchFile) {
  machine_.WriteFile("C:\\scripts\\job.bat",
                     "@echo off\r\necho from batch\r\nexit /b 0\r\necho unreachable\r\n");
  CommandResult r = ExecuteScript(false, "C:\\scripts\\job.bat");
  EXPECT_FALSE(r.error) << r.error.message();
  // "exit /b 0" leaves the batch file alone, so the line after it does not run, and the
  // interpreter goes on to read the added exit.
  EXPECT_NE(r.std_out.find("from batch\r\n"), std::string::npos) << r.std_out;
  EXPECT_EQ(r.std_out.find("unreachable"), std::string::npos) << r.std_out;
  auto calls = JournalOf(machine_, "cmd");
  ASSERT_EQ(calls.size(), 1u);
  // A path gets no special treatment on the way in: it is sent as one input line, like any other
  // command.
  EXPECT_EQ(calls[0].std_in, "C:\\scripts\\job.bat\nexit\n");
}

TEST_F(ExecuteScriptTest, PowershellGetsTheCommandAsOneArgument) {
  // Blanks, both kinds of quotes, a pipe and a semicolon would show up any splitting or lost
  // quoting, as the whole text must arrive as a single argument.
  const std::string command = "Get-Item \"C:\\a b\" | Out-Null; echo 'x y'";
  for (bool through_execute_script : {true, false}) {
    CommandResult r = through_execute_script ? ExecuteScript(true, command) : ExecuteScriptPowershell(command);
    EXPECT_FALSE(r.error) << r.error.message();
  }
  auto calls = JournalOf(machine_, "powershell");
  // One call came through ExecuteScript and one through ExecuteScriptPowershell; both must look
  // the same to the program.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.args, std::vector<std::string>{command});
    EXPECT_EQ(c.std_in, "");
  }
  EXPECT_TRUE(JournalOf(machine_, "cmd").empty());
}

TEST_F(ExecuteScriptTest, DiskpartGetsTheScriptAndOneLineFeed) {
  ScriptStandin(machine_, "diskpart",
                nlohmann::json::array({{{"stdinContains", "select disk 1"}, {"stdout", "selected"}}}));
  CommandResult r = RunDiskpart("select disk 1\nextend\nexit");
  EXPECT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.std_out, "selected");
  auto calls = JournalOf(machine_, "diskpart");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{});
  // Only the line feed is added here. Unlike the text for cmd, a diskpart script has to bring its
  // own "exit".
  EXPECT_EQ(calls[0].std_in, "select disk 1\nextend\nexit\n");
}

TEST_F(ExecuteScriptTest, NonZeroExitGivesTheTextsAndAnExitStatusError) {
  // There is no condition on arguments or input in this answer, so it can serve both the
  // PowerShell and the diskpart call.
  const nlohmann::json failing = {{"stdout", "some output"}, {"stderr", "it broke"}, {"exitCode", 5}};
  for (const char* tool : {"powershell", "diskpart"})
    ScriptStandin(machine_, tool, nlohmann::json::array({failing}));
  struct Case {
    const char* name;
    std::function<CommandResult()> run;
  } cases[] = {
      {"powershell", [] { return ExecuteScript(true, "whatever"); }},
      {"diskpart", [] { return RunDiskpart("exit"); }},
  };
  for (const auto& c : cases) {
    CommandResult r = c.run();
    EXPECT_EQ(r.error.exit_status(), 5) << c.name;
    EXPECT_EQ(r.std_out, "some output") << c.name;
    EXPECT_EQ(r.std_err, "it broke") << c.name;
  }
}

TEST_F(ExecuteScriptTest, FailingLastCommandFailsTheInterpreter) {
  // "exit" without a number ends cmd with the errorlevel of the last command.
  ScriptStandin(machine_, "cmd",
                nlohmann::json::array({{{"line", "netsh bad"}, {"stderr", "bad\r\n"}, {"exitCode", 1}}}));
  // The interpreter reads "netsh bad" and then the added exit, which passes on the 1 that the
  // command left behind.
  CommandResult r = ExecuteScript(false, "netsh bad");
  EXPECT_EQ(r.error.exit_status(), 1);
  EXPECT_EQ(r.std_err, "bad\r\n");
}

TEST_F(ExecuteScriptTest, InterpreterStartsOtherTools) {
  testing::InstallStandins(machine_, {"netsh.exe"});
  ScriptStandin(machine_, "netsh",
                nlohmann::json::array({{{"args", {"interface", "show", "my nic"}}, {"stdout", "shown\r\n"}}}));
  // An unknown command does not end the script. Its complaint stays in std_err, while the exit
  // status comes from netsh, the last command before the added exit.
  CommandResult r = ExecuteScript(false, "nosuchtool 1\nnetsh interface show \"my nic\"");
  EXPECT_FALSE(r.error) << r.error.message();  // the last command succeeded
  EXPECT_NE(r.std_out.find("shown\r\n"), std::string::npos) << r.std_out;
  EXPECT_NE(r.std_err.find("'nosuchtool' is not recognized"), std::string::npos) << r.std_err;
  EXPECT_EQ(JournalOf(machine_, "netsh").size(), 1u);
}

TEST_F(ExecuteScriptTest, CreateProcessHandsTheArgumentsOverAndWaits) {
  testing::InstallStandinAt(machine_, kProg + "\\brivel_old.exe");
  ScriptStandin(machine_, "brivel_old", nlohmann::json::array({{{"stdout", "0:success"}, {"exitCode", 9}}}));
  // Arguments that are easily damaged when joined into one command line: inner blanks, a quote
  // inside a word, and a backslash right before a quote.
  const std::vector<std::string> args = {"config", "win 2019", "passwd", "John Smith", "a\"b", "c\\\" d", ""};
  Error err = CreateProcess(kProg + "\\brivel_old.exe", args);
  EXPECT_FALSE(err) << err.message();  // its exit code is not looked at
  auto calls = JournalOf(machine_, "brivel_old");
  ASSERT_EQ(calls.size(), 1u);  // it has ended: the call waited
  // Every argument arrives as the one it was, blanks and quotes included.
  EXPECT_EQ(calls[0].args, args);

  err = CreateProcess(kProg + "\\missing.exe", {"config"});
  EXPECT_EQ(GetErrorCode(err), 2);
}

// The same machine without the three programs, for calls whose program cannot be started.
class MissingToolsTest : public ExecuteScriptTest {
 protected:
  MissingToolsTest() : ExecuteScriptTest(false) {}
};

TEST_F(MissingToolsTest, EmptyTextsAndError2) {
  struct Case {
    const char* name;
    std::function<CommandResult()> run;
  } cases[] = {
      {"cmd", [] { return ExecuteScript(false, "echo hi"); }},
      {"powershell", [] { return ExecuteScript(true, "echo hi"); }},
      {"diskpart", [] { return RunDiskpart("exit"); }},
  };
  for (const auto& c : cases) {
    CommandResult r = c.run();
    // The caller can tell a program that is missing from one that ran and failed: here
    // GetErrorCode gives 2, the number also expected for a missing file, and both texts stay
    // empty.
    EXPECT_EQ(GetErrorCode(r.error), 2) << c.name << ": " << r.error.message();
    EXPECT_EQ(r.std_out, "") << c.name;
    EXPECT_EQ(r.std_err, "") << c.name;
  }
}

TEST(GetErrorCode, RecoversTheSystemNumber) {
  testing::TestMachine machine;
  machine.Activate();
  Error missing_file = platform::ReadFile("C:\\missing.txt").error();
  struct Case {
    const char* name;
    Error err;
    uint32_t last_error;
    // The expected order of choice: 0 for no error, whatever the last error is; then the error's
    // own number; then the last error; then -1. An exit status does not count as a number, so
    // ExitStatus(3) gives -1.
    int code;
  } cases[] = {
      {"no error", Error(), 5, 0},
      {"missing file", missing_file, 0, 2},
      {"wrapped system error", Error::System(5, "denied").Wrap("copy: "), 0, 5},
      {"plain text, clean last error", Error::Text("plain"), 0, -1},
      {"plain text, last error set", Error::Text("plain"), 1460, 1460},
      {"exit status, clean last error", Error::ExitStatus(3), 0, -1},
  };
  for (const auto& c : cases) {
    // Set right before the call, because GetErrorCode falls back on this value and a value left by
    // an earlier row would change the result.
    platform::posix::SetLastError(c.last_error);
    EXPECT_EQ(GetErrorCode(c.err), c.code) << c.name;
  }
  // Clears the value so that the last row's setting does not leak into later tests.
  platform::posix::SetLastError(0);
}

TEST(WaitGroup, WaitReturnsWhenEveryCountedTaskHasEnded) {
  TaskCounter counter;
  std::atomic<int> finished{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < 4; ++i) {
    counter.Add();  // counted before it starts
    tasks.emplace_back([&] {
      // Counted before Done, so that once Wait returns all four increments are certain to be
      // visible.
      finished++;
      counter.Done();
    });
  }
  counter.Wait();
  EXPECT_EQ(finished.load(), 4);
  EXPECT_EQ(counter.Count(), 0);
  // Wait returns when the counts are back, though a thread may still be on its way out. A
  // std::thread must be joined before it is destroyed, and the tasks use counter and finished by
  // reference.
  for (auto& t : tasks) t.join();
}

TEST(WaitGroup, CountNeverDropsBelowZero) {
  TaskCounter counter;
  // A Done too many must leave the count at 0. If it went to -1, the following Add would give 0,
  // and Wait would return with a task still running.
  counter.Done();
  counter.Add();
  EXPECT_EQ(counter.Count(), 1);
  counter.Done();
  counter.Wait();  // returns at once
  EXPECT_EQ(counter.Count(), 0);
}

TEST(WaitGroup, WaitForGivesUpAfterItsScaledLimit) {
  testing::TestMachine machine;
  machine.settings()["timeScale"] = 0;  // the limit passes at once
  machine.Activate();
  TaskCounter counter;
  EXPECT_TRUE(counter.WaitFor(std::chrono::hours(1)));
  counter.Add();
  // One hour times a scale of 0 is no time at all, so with one task counted the wait gives up with
  // false. With nothing counted it returns true even under that limit.
  EXPECT_FALSE(counter.WaitFor(std::chrono::hours(1)));
  counter.Done();
  EXPECT_TRUE(counter.WaitFor(std::chrono::hours(1)));
  // Each call must give the same counter, or tasks counted in one place could not be waited for in
  // another.
  EXPECT_EQ(&WaitGroup(), &WaitGroup());
}

}  // namespace
}  // namespace brivel::utils
