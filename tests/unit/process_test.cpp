#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

TEST_F(ProcessTest, BareNamesAreSystemToolsOnly) {
  // Copies planted in the program directory would run as SYSTEM and see
  // what the agent hands the tool (a password to net).
  Script("X:\\zorvik\\brivel\\net.exe", "echo planted");
  Script("X:\\zorvik\\brivel\\progonly.exe", "echo planted");
  Script("C:\\Windows\\System32\\net.exe", "echo system");
  Script("C:\\Windows\\System32\\Sysonly.EXE", "echo system");
  Script("C:\\Windows\\System32\\noext", "echo noext");
  Script("C:\\Windows\\System32\\tool", "echo bare");
  Script("C:\\Windows\\System32\\tool.exe", "echo exe");
  Script("C:\\Windows\\System32\\powershell.exe", "echo system32");
  Script("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "echo v1.0");
  struct Case {
    const char* program;
    const char* out;
  } cases[] = {
      {"net", "system\n"},
      {"NET.exe", "system\n"},
      {"SYSONLY", "system\n"},            // .exe added, case ignored
      {"noext", "noext\n"},               // a name without extension as it is
      {"tool", "exe\n"},                  // but "name.exe" before "name"
      {"powershell.exe", "v1.0\n"},       // where Windows keeps it
      {"c:/windows/SYSTEM32/sysonly.exe", "system\n"},
      {"progonly", nullptr},              // only in the program directory
      {"progonly.exe", nullptr},
      {"brivel_new.exe", nullptr},        // the agent goes by its full path
  };
  for (const auto& c : cases) {
    // With the flag, a wrongly started agent prints its arguments and ends.
    ProcessResult r = Run(c.program, {kChildFlag});
    if (c.out == nullptr) {
      EXPECT_EQ(r.error.system_code(), win_error::kFileNotFound) << c.program << ": " << r.error.message();
      EXPECT_EQ(r.std_out, "") << c.program;
      continue;
    }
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
  for (const char* program : {"X:\\ZORVIK\\brivel\\BRIVEL_NEW.EXE", "x:/zorvik/brivel/brivel_new.exe"}) {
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

// Makes close_range fail with ENOSYS in this process and its children, as
// an older kernel or a container's seccomp profile does.
bool RefuseCloseRange() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(ProcessTest, DetachedProgramGetsNoDescriptorOfTheAgentWithoutCloseRange) {
  std::string fifo = machine_.root() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Script("C:\\Windows\\System32\\fds.exe", "ls -l /proc/$$/fd > \"$BRIVEL_MACHINE/fifo\"");
  std::string held = machine_.root() + "/held-by-the-agent";
  // The agent is played by a child of the test, so that the filter stays
  // out of the test process.
  pid_t agent = fork();
  ASSERT_GE(agent, 0);
  if (agent == 0) {
    int fd = open(held.c_str(), O_WRONLY | O_CREAT, 0600);  // inheritable
    ProcessSpec spec;
    spec.program = "fds";
    std::_Exit(fd >= 0 && RefuseCloseRange() && !StartDetached(spec) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(agent, &status, 0), agent);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stand-in agent could not start it";
  std::ifstream in(fifo);
  std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(listing.find("/dev/null"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("held-by-the-agent"), std::string::npos) << listing;
}

}  // namespace
}  // namespace brivel::platform
