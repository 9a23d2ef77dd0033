#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "platform/win_errors.h"
#include "tests/support/test_machine.h"

namespace fs = std::filesystem;

namespace brivel::platform {
namespace {

constexpr char kChildFlag[] = "--brivel-process-test-child";

// When this test binary is started as "the agent's own executable" with
// kChildFlag, it prints its arguments joined by '|' and ends.
[[maybe_unused]] const bool kChildHook = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  if (args.size() < 2 || args[1] != kChildFlag) return false;
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? "|" : "") + args[i];
  std::fwrite(joined.data(), 1, joined.size(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

constexpr char kAgent[] = "X:\\zorvik\\brivel\\brivel_new.exe";

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() {
    machine_.AddWindowsTree('c');
    machine_.AddDrive('x');
    machine_.settings()["agentPath"] = kAgent;
    machine_.Activate();
  }

  // A shell script as a tool at a Windows path.
  void Script(const std::string& windows_path, const std::string& body) const {
    machine_.WriteFile(windows_path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(machine_.Host(windows_path), fs::perms::owner_all, fs::perm_options::add);
  }

  static ProcessResult Run(const std::string& program, std::vector<std::string> args = {},
                           std::optional<std::string> input = std::nullopt) {
    ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.stdin_text = std::move(input);
    return RunProcess(spec);
  }

  testing::TestMachine machine_;
};

TEST_F(ProcessTest, FindsToolsAsWindowsDoes) {
  Script("X:\\zorvik\\brivel\\both.exe", "echo program-dir");
  Script("C:\\Windows\\System32\\both.exe", "echo system");
  Script("C:\\Windows\\System32\\Sysonly.EXE", "echo system");
  Script("C:\\Windows\\System32\\noext", "echo noext");
  Script("C:\\Windows\\System32\\tool", "echo bare");
  Script("C:\\Windows\\System32\\tool.exe", "echo exe");
  struct Case {
    const char* program;
    const char* out;
  } cases[] = {
      {"both", "program-dir\n"},          // the program directory comes first
      {"both.exe", "program-dir\n"},
      {"SYSONLY", "system\n"},            // .exe added, case ignored
      {"noext", "noext\n"},               // a name without extension as it is
      {"tool", "exe\n"},                  // but "name.exe" before "name"
      {"c:/windows/SYSTEM32/sysonly.exe", "system\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.program);
    EXPECT_FALSE(r.error) << c.program << ": " << r.error.message();
    EXPECT_EQ(r.std_out, c.out) << c.program;
  }
}

TEST_F(ProcessTest, StartFailuresCarryWindowsErrors) {
  machine_.WriteFile("C:\\Windows\\System32\\plain.exe", "not executable");
  machine_.WriteFile("C:\\Windows\\System32\\garbage.exe", "neither ELF nor #!");
  fs::permissions(machine_.Host("C:\\Windows\\System32\\garbage.exe"), fs::perms::owner_all,
                  fs::perm_options::add);
  struct Case {
    const char* program;
    uint32_t code;
  } cases[] = {
      {"missing", win_error::kFileNotFound},
      {"missing.exe", win_error::kFileNotFound},
      {"C:\\Windows\\System32\\missing.exe", win_error::kFileNotFound},
      {"Q:\\tool.exe", win_error::kPathNotFound},
      {"C:\\Windows", win_error::kAccessDenied},
      {"plain.exe", win_error::kBadExeFormat},
      {"garbage.exe", win_error::kBadExeFormat},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.program, {}, "input\n");
    EXPECT_EQ(r.error.system_code(), c.code) << c.program << ": " << r.error.message();
    EXPECT_FALSE(r.error.exit_status()) << c.program;
    EXPECT_EQ(r.std_out, "") << c.program;
    EXPECT_EQ(r.std_err, "") << c.program;
  }
  ProcessSpec detached;
  detached.program = "missing";
  EXPECT_EQ(StartDetached(detached).system_code(), win_error::kFileNotFound);
  detached.program = "garbage.exe";
  EXPECT_EQ(StartDetached(detached).system_code(), win_error::kBadExeFormat);
}

TEST_F(ProcessTest, ExitCodeIsAnExitStatusErrorWithTheTexts) {
  Script("C:\\Windows\\System32\\fails.exe", "echo out; echo err >&2; exit 7");
  ProcessResult r = Run("fails");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.exit_status(), 7);
  EXPECT_EQ(r.error.system_code(), 0u);
  EXPECT_EQ(r.std_out, "out\n");
  EXPECT_EQ(r.std_err, "err\n");
}

TEST_F(ProcessTest, StreamsLargerThanPipesFlowAtOnce) {
  // The child writes both outputs while its input is still arriving: any
  // order of write-then-read stalls.
  Script("C:\\Windows\\System32\\echoboth.exe", "head -c 1000000 | tee /dev/stderr");
  std::string input;
  for (int i = 0; input.size() < 1000000; ++i) input += std::to_string(i) + "\n";
  input.resize(1000000);
  ProcessResult r = Run("echoboth", {}, input);
  EXPECT_FALSE(r.error) << r.error.message();
  EXPECT_TRUE(r.std_out == input) << "stdout of " << r.std_out.size() << " bytes";
  EXPECT_TRUE(r.std_err == input) << "stderr of " << r.std_err.size() << " bytes";
}

TEST_F(ProcessTest, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
  Script("C:\\Windows\\System32\\deaf.exe", "exit 0");
  ProcessResult r = Run("deaf", {}, std::string(1 << 20, 'x'));
  EXPECT_FALSE(r.error) << r.error.message();
}

TEST_F(ProcessTest, ArgumentsEnvironmentAndDirectoryOfTheChild) {
  Script("C:\\Windows\\System32\\show.exe",
         "printf '[%s]' \"$@\"; printf '\\n%s\\n%s' \"$BRIVEL_MACHINE\" \"$(pwd -P)\"");
  ProcessResult r = Run("show", {"a b", "\"q\"", "", "back\\slash"});
  ASSERT_FALSE(r.error) << r.error.message();
  std::string root = fs::canonical(machine_.root()).string();
  std::string sys = fs::canonical(machine_.Host("C:\\Windows\\System32")).string();
  // Each argument arrives as one, unchanged; the machine reaches the child
  // even though this process found it through Activate().
  EXPECT_EQ(r.std_out, "[a b][\"q\"][][back\\slash]\n" + root + "\n" + sys);
}

TEST_F(ProcessTest, TheAgentsOwnExecutableIsTheRunningBinary) {
  for (const char* program : {"X:\\ZORVIK\\brivel\\BRIVEL_NEW.EXE", "x:/zorvik/brivel/brivel_new.exe",
                              "brivel_new.exe", "brivel_new"}) {
    ProcessResult r = Run(program, {kChildFlag, "a b"});
    EXPECT_FALSE(r.error) << program << ": " << r.error.message();
    EXPECT_EQ(r.std_out, std::string(program) + "|" + kChildFlag + "|a b") << program;
  }
}

TEST_F(ProcessTest, RawCommandLineIsSplitByTheRulesOfTheCRuntime) {
  Script("C:\\old\\old.exe", "printf '[%s]' \"$@\" > \"$BRIVEL_MACHINE/args.txt\"; echo lost; exit 3");
  struct Case {
    std::vector<std::string> args;
    const char* received;
  } cases[] = {
      {{"config", "a b"}, "[config][a][b]"},
      {{"\"c d\"", "e"}, "[c d][e]"},
      {{"  lead  ", "  trail  "}, "[lead][trail]"},
      {{"x\\\"y"}, "[x\"y]"},                // \" is a quote
      {{"a\\\\\"b c\""}, "[a\\b c]"},        // \\" is a backslash, then quoting
      {{"a\\\\b"}, "[a\\\\b]"},              // backslashes before no quote stay
      {{"\"a\"\"b\""}, "[a\"b]"},            // "" inside quotes is a quote
      {{"\"\""}, "[]"},                      // an empty quoted argument
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = "C:\\old\\old.exe";
    spec.args = c.args;
    spec.capture = false;
    spec.raw_command_line = true;
    ProcessResult r = RunProcess(spec);
    EXPECT_EQ(r.error.exit_status(), 3) << c.received;
    EXPECT_EQ(r.std_out, "") << c.received;
    EXPECT_EQ(testing::ReadHostFile(machine_.root() + "/args.txt"), c.received);
  }
}

// Child pids of every thread of this process.
std::string OurChildren() {
  std::string out;
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    out += testing::ReadHostFile((task.path() / "children").string());
  return out;
}

TEST_F(ProcessTest, DetachedProgramRunsOnItsOwn) {
  // The test reads a FIFO that the detached program writes: opening it
  // waits for the writer, so no timing is involved.
  std::string fifo = machine_.root() + "/fifo";
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  Script("C:\\Windows\\System32\\detached.exe", "echo \"$@\" > \"$BRIVEL_MACHINE/fifo\"");
  ProcessSpec spec;
  spec.program = "detached";
  spec.args = {"brivel", "two"};
  ASSERT_FALSE(StartDetached(spec));
  // Not a child of ours, not even a zombie one.
  EXPECT_EQ(OurChildren(), "");
  std::ifstream in(fifo);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "brivel two");
}

}  // namespace
}  // namespace brivel::platform
