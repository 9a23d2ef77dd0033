// Child processes through CreateProcessW: wine's cmd.exe fed through its
// standard input, exit codes, argument quoting, waiting and the hand-over
// start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"
#include "tests/win32/win32_test_util.h"

namespace brivel::platform {
namespace {

using win32_test::ChildPath;
using win32_test::FileExists;
using win32_test::ScratchDir;

ProcessSpec Spec(std::string program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  return spec;
}

ProcessSpec Child(std::vector<std::string> args) { return Spec(ChildPath(), std::move(args)); }

TEST(Process, ExitCodes) {
  struct Case {
    const char* code;
    int want;
  } cases[] = {{"0", 0}, {"1", 1}, {"3", 3}, {"255", 255}, {"-1", -1}};
  // Windows exit codes are unsigned 32-bit numbers: -1 leaves the child as 0xFFFFFFFF and must
  // come back as -1, while 255 must stay 255.
  for (const auto& c : cases) {
    ProcessResult r = RunProcess(Child({"exit", c.code}));
    if (c.want == 0) {
      EXPECT_TRUE(r.error.ok()) << c.code << ": " << r.error.message();
    } else {
      ASSERT_TRUE(r.error.exit_status().has_value()) << c.code << ": " << r.error.message();
      EXPECT_EQ(*r.error.exit_status(), c.want);
      // The child did start, so its exit code comes without a system error; a failed start is the
      // reverse, as the next test shows.
      EXPECT_EQ(r.error.system_code(), 0u);
    }
  }
}

TEST(Process, MissingToolIsStartErrorTwo) {
  // Two names are looked up, with and without an extension; the third is a full path whose
  // directory is missing. Windows reports a missing file as 2 and a missing directory as 3, so
  // both codes are accepted below.
  for (const char* program : {"no-such-tool-brivel.exe", "no-such-tool-brivel", "C:\\no\\such\\dir\\tool.exe"}) {
    ProcessSpec spec;
    spec.program = program;
    spec.stdin_text = "exit\n";
    ProcessResult r = RunProcess(spec);
    EXPECT_FALSE(r.error.ok()) << program;
    EXPECT_FALSE(r.error.exit_status().has_value()) << program;
    EXPECT_TRUE(r.error.system_code() == win_error::kFileNotFound ||
                r.error.system_code() == win_error::kPathNotFound)
        << program << ": " << r.error.message();
    EXPECT_TRUE(r.std_out.empty());
    EXPECT_EQ(StartDetached(spec).system_code(), r.error.system_code()) << program;
  }
}

TEST(Process, ArgumentsArriveAsGiven) {
  // The values strain the quoting rules. A blank, a tab or an empty string needs quotes, an inner
  // quote needs a backslash before it, and the final backslash of "trail space\" must be doubled
  // or it would escape the closing quote. The last value is one character of three UTF-8 bytes,
  // which has to survive the way through UTF-16.
  std::vector<std::string> args = {"plain",        "with space",    "",
                                   "quote\"in",    "trail\\",       "trail space\\",
                                   "a\\\\b\"c d",  "tab\there",     "C:\\Program Files\\x.exe",
                                   "\xE4\xBD\xA0"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  ProcessResult r = RunProcess(Child(all));
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(r.std_out, want);
}

TEST(Process, StandardInputStaysOpenUntilTheChildEnds) {
  ProcessSpec spec = Child({"lines"});
  spec.stdin_text = "alpha\nbeta\nexit\n";
  ProcessResult r = RunProcess(spec);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(r.std_out, "alpha\nbeta\n");
  // Standard error is expected to hold the number of lines before exit: 2 here, 0 with no input
  // below.
  EXPECT_EQ(r.std_err, "2");

  // Without a text the child's standard input is empty, not the agent's.
  ProcessResult none = RunProcess(Child({"lines"}));
  ASSERT_TRUE(none.error.ok()) << none.error.message();
  EXPECT_EQ(none.std_out, "");
  EXPECT_EQ(none.std_err, "0");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotBlock) {
  ProcessSpec spec;
  // cmd.exe reads its commands from standard input, not from a batch file, so the loop variable is
  // written %i and not %%i. The first loop's 3000 lines of about 35 bytes make some 100 KB.
  spec.program = "cmd.exe";
  // More than a pipe buffer on standard output, then on standard error: a
  // reader that finished one stream before the other would hang here.
  spec.stdin_text =
      "for /l %i in (1,1,3000) do @echo line-%i-padding-padding-padding\n"
      "for /l %i in (1,1,3000) do @echo err-%i 1>&2\nexit\n";
  ProcessResult r = RunProcess(spec);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_NE(r.std_out.find("line-3000-"), std::string::npos);
  EXPECT_NE(r.std_err.find("err-3000"), std::string::npos);
}

class ProcessFiles : public ScratchDir {};

TEST_F(ProcessFiles, RunProcessWaitsForTheChild) {
  std::string marker = Path("done");
  // The child creates the marker after a delay, so finding it straight after the return shows that
  // RunProcess waited.
  ProcessResult r = RunProcess(Child({"touch-after", "300", marker}));
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_TRUE(FileExists(marker));
}

TEST_F(ProcessFiles, HandOverStartWaitsAndPassesTheLineUnquoted) {
  std::string marker = Path("handed-over");
  ProcessSpec spec = Child({"touch-after", "300", marker});
  spec.raw_command_line = true;
  ProcessResult r = RunProcess(spec);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_TRUE(FileExists(marker));
  EXPECT_TRUE(r.std_out.empty());
}

TEST_F(ProcessFiles, StartDetachedDoesNotWait) {
  std::string marker = Path("detached");
  ProcessSpec spec = Child({"touch-after", "200", marker});
  spec.raw_command_line = true;
  // This result speaks for the start alone; the child's work shows in the marker. The 200 rounds
  // of 50 ms wait about 10 seconds at most, and the loop ends as soon as the file is there.
  ASSERT_TRUE(StartDetached(spec).ok());
  // The child lives on by itself; give it a bounded while to show up.
  for (int i = 0; i < 200 && !FileExists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(FileExists(marker));
}

// A copy of the child program: named win32_child.exe it is the child, under
// another name a planted tool that leaves "<path>.ran" behind.
void CopyChild(const std::string& to) { ASSERT_TRUE(CopyFileA(ChildPath().c_str(), to.c_str(), FALSE)) << to; }

TEST_F(ProcessFiles, SystemToolsNeverComeFromTheProgramOrWorkingDirectory) {
  const char* tools[] = {"cmd.exe", "net.exe", "powershell.exe", "diskpart.exe"};
  // CreateProcess, given a bare name, looks in the calling program's directory and the current
  // directory before the system directory. Each round plants the tools in one of the two, so a
  // failure names the place.
  for (std::string planted_in : {"program", "working"}) {
    std::string program_dir = Path(planted_in + "-case\\program");
    std::string working_dir = Path(planted_in + "-case\\working");
    ASSERT_TRUE(CreateDirectories(program_dir).ok());
    ASSERT_TRUE(CreateDirectories(working_dir).ok());
    // The child is copied here because the directory searched is that of the program making the
    // call, so the call has to come from a program in program_dir.
    CopyChild(program_dir + "\\win32_child.exe");
    std::string plant_dir = planted_in == "program" ? program_dir : working_dir;
    for (const char* tool : tools) CopyChild(plant_dir + "\\" + tool);

    ProcessResult r = RunProcess(Spec(program_dir + "\\win32_child.exe", {"system-tools", working_dir}));
    ASSERT_TRUE(r.error.ok()) << r.error.message();
    EXPECT_EQ(r.std_out.find("planted"), std::string::npos) << planted_in << ":\n" << r.std_out;
    // A planted copy that ran leaves its .ran file even if its output never reached r.std_out, so
    // both traces are checked.
    for (const char* tool : tools) EXPECT_FALSE(FileExists(plant_dir + "\\" + tool + ".ran")) << planted_in << ": " << tool;
    // The system's own ones ran.
    EXPECT_NE(r.std_out.find("cmd 0\n"), std::string::npos) << r.std_out;
    EXPECT_NE(r.std_out.find("real-cmd"), std::string::npos) << r.std_out;
    EXPECT_EQ(r.std_out.find("net 2\n"), std::string::npos) << r.std_out;
  }
}

TEST_F(ProcessFiles, ProgramInADirectoryWithABlank) {
  std::string dir = Path("with blank");
  ASSERT_TRUE(CreateDirectories(dir).ok());
  CopyChild(dir + "\\win32_child.exe");
  // What an unquoted "...\\with blank\\win32_child.exe" runs when it is
  // looked up blank by blank.
  CopyChild(Path("with.exe"));
  const std::string program = dir + "\\win32_child.exe";

  // Two ways to start are tried: quoted arguments with captured output, then a raw line without
  // capture. A with.exe.ran at the end would mean that the path was cut at its blank.
  ProcessResult r = RunProcess(Spec(program, {"args", "one"}));
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(r.std_out, "[one]\n");

  ProcessSpec spec = Spec(program, {"touch-after", "0", Path("handed-over")});
  spec.capture = false;
  spec.raw_command_line = true;
  r = RunProcess(spec);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_TRUE(FileExists(Path("handed-over")));
  EXPECT_FALSE(FileExists(Path("with.exe.ran")));
}

TEST(Process, SelfPathAndProgramDirectory) {
  std::string self = SelfExecutablePath();
  // win32_tests.exe has 15 characters and the backslash before it makes 16, so ProgramDirectory
  // must end without a backslash. The size check keeps the subtractions below from wrapping
  // around.
  ASSERT_GT(self.size(), 16u);
  EXPECT_EQ(self.substr(self.size() - 15), "win32_tests.exe");
  EXPECT_EQ(ProgramDirectory(), self.substr(0, self.size() - 16));
  EXPECT_EQ(self[1], ':');
}

TEST(Process, ExitProcessFlushesStandardOutputAndKeepsTheCode) {
  struct Case {
    const char* code;
    int want;
  } cases[] = {{"3", 3}, {"-1", -1}};
  for (const auto& c : cases) {
    ProcessResult r = RunProcess(Child({"platform-exit", c.code}));
    ASSERT_TRUE(r.error.exit_status().has_value()) << r.error.message();
    EXPECT_EQ(*r.error.exit_status(), c.want);
    // The whole text, such as 3:unflushed, must arrive; what still sits in a stdio buffer is lost
    // when a process ends without a flush.
    EXPECT_EQ(r.std_out, std::string(c.code) + ":unflushed");
  }
}

}  // namespace
}  // namespace brivel::platform
