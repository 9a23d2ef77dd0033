// The system layer on top of the Win32 backend: commands through wine's
// cmd.exe, the exit line, files and versions, and HTTP from a chosen local
// address.
#include <gtest/gtest.h>

#include "main/exit.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"
#include "tests/win32/win32_test_util.h"
#include "utils/execute_script.h"
#include "utils/file.h"
#include "utils/winversion.h"

namespace brivel::utils {
namespace {

using app::GetErrorCode;
using win32_test::ChildPath;
using win32_test::WriteTestFile;

TEST(ExecuteScript, MultiLineTextEndsWithTheAddedExit) {
  // The line ends are mixed on purpose, and the last line has none, so an exit appended without a
  // line break would run into the set command.
  CommandResult r = ExecuteScript(false, "echo first-word\r\necho second-word\nset /a 6*7");
  ASSERT_TRUE(r.error.ok()) << r.error.message() << "\n" << r.std_out;
  EXPECT_NE(r.std_out.find("first-word"), std::string::npos) << r.std_out;
  EXPECT_NE(r.std_out.find("second-word"), std::string::npos) << r.std_out;
  // 42 appears nowhere in the script text, so finding it shows that the line ran, whereas the two
  // words could also come from cmd echoing its input.
  EXPECT_NE(r.std_out.find("42"), std::string::npos) << r.std_out;
}

TEST(ExecuteScript, ExitCodeOfTheScript) {
  CommandResult r = ExecuteScript(false, "echo to-stderr 1>&2\nexit 3");
  // A script's nonzero exit arrives as an error that carries the status, so its presence is
  // asserted before it is dereferenced.
  ASSERT_TRUE(r.error.exit_status().has_value()) << r.error.message();
  EXPECT_EQ(*r.error.exit_status(), 3);
  EXPECT_NE(r.std_err.find("to-stderr"), std::string::npos) << r.std_err;
}

class Scratch : public win32_test::ScratchDir {};

TEST_F(Scratch, ExecuteScriptRunsABatchFile) {
  std::string bat = Path("user_data.bat");
  // The @ stops cmd from echoing the command line, so the text found below is what echo printed.
  WriteTestFile(bat, "@echo from-the-batch-file\r\n");
  CommandResult r = ExecuteScript(false, bat);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_NE(r.std_out.find("from-the-batch-file"), std::string::npos) << r.std_out;
}

// Whether the code page console tools read their input in can hold `utf8`.
bool ConsoleInputHolds(const std::string& utf8) {
  UINT cp = GetConsoleCP();
  // GetConsoleCP gives 0 when the process has no console; the OEM code page then stands in.
  if (cp == 0) cp = GetOEMCP();
  // This has to return early: WideCharToMultiByte fails for CP_UTF8 when it is given a pointer for
  // the lossy flag.
  if (cp == CP_UTF8) return true;
  wchar_t wide[64];
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide, 64);
  BOOL lossy = FALSE;
  // Without WC_NO_BEST_FIT_CHARS a near match, such as e for é, could pass as held. The null
  // output buffer asks for the size alone, yet lossy is still set. Empty text, or text over 64
  // UTF-16 units, leaves n at 0 and counts as not held.
  return WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide, n, nullptr, 0, nullptr, &lossy) > 0 && !lossy;
}

TEST_F(Scratch, NonAsciiNamesReachTheInterpreterIntact) {
  const std::string name = "Caf\xC3\xA9-Gr\xC3\xB6\xC3\x9F" "e";  // Café-Größe
  if (!ConsoleInputHolds(name)) GTEST_SKIP() << "the console code page cannot hold " << name;
  CommandResult r = ExecuteScript(false, "mkdir \"" + Path(name) + "\"");
  ASSERT_TRUE(r.error.ok()) << r.error.message() << "\n" << r.std_out << r.std_err;
  auto entries = platform::ListDirectory(dir());
  ASSERT_TRUE(entries.ok());
  // Exactly one entry, so the name was neither split nor created a second time in mangled form.
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value()[0].name, name);

  // What the code page cannot hold is refused before cmd.exe starts, not
  // sent with replacement characters in it.
  const std::string cjk = "\xE7\x9B\xAE\xE5\xBD\x95";  // U+76EE U+5F55
  // A console in UTF-8 or a Chinese code page can hold this name too, so there is no refusal to
  // test.
  if (ConsoleInputHolds(cjk)) return;
  r = ExecuteScript(false, "mkdir \"" + Path(cjk) + "\"");
  EXPECT_EQ(r.error.system_code(), static_cast<uint32_t>(ERROR_NO_UNICODE_TRANSLATION)) << r.error.message();
  EXPECT_EQ(r.std_out, "");
  // Still the one directory from above: nothing was made under a substituted name.
  EXPECT_EQ(platform::ListDirectory(dir()).value().size(), 1u);
}

TEST(ExitLine, CodeWordAndProcessExitCode) {
  struct Case {
    int code;
    const char* word;
    std::string line;
  } cases[] = {{0, "success", "0:success"}, {3, "failed", "3:failed"}, {-1, "failed", "-1:failed"}};
  for (const auto& c : cases) {
    platform::ProcessSpec spec;
    spec.program = ChildPath();
    spec.args = {"app-exit", std::to_string(c.code), c.word};
    platform::ProcessResult r = platform::RunProcess(spec);
    // An exact match, so a trailing newline or any other output from the child fails the test.
    EXPECT_EQ(r.std_out, c.line);
    if (c.code == 0) {
      EXPECT_TRUE(r.error.ok()) << r.error.message();
    } else {
      ASSERT_TRUE(r.error.exit_status().has_value()) << r.error.message();
      EXPECT_EQ(*r.error.exit_status(), c.code);  // -1: the pattern 0xFFFFFFFF
    }
  }
}

TEST_F(Scratch, GetErrorCodeOfSystemErrors) {
  // 2 is the Win32 code for a file that is not found, passed through unchanged.
  EXPECT_EQ(GetErrorCode(platform::Stat(Path("absent")).error()), 2);
  EXPECT_EQ(GetErrorCode(Error()), 0);
}

TEST_F(Scratch, CopyFileOntoAReadOnlyTarget) {
  std::string src = Path("viostor.sys"), dst = Path("old-viostor.sys");
  WriteTestFile(src, "new driver");
  // Longer than the new content, 18 bytes against 10, so a copy that failed to truncate would
  // leave ", longer" at the end.
  WriteTestFile(dst, "old driver, longer");
  // Windows refuses to open a read-only file for writing, so the copy succeeds only if it deals
  // with the attribute first.
  ASSERT_TRUE(SetFileAttributes(dst, platform::kAttrReadOnly).ok());
  Error err = CopyFile(src, dst);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(platform::ReadFile(dst).value(), "new driver");
  EXPECT_EQ(GetFileAttributes(dst).value() & platform::kAttrReadOnly, 0u);

  // A read-only source makes a read-only copy.
  ASSERT_TRUE(SetFileAttributes(src, platform::kAttrReadOnly).ok());
  ASSERT_TRUE(CopyFile(src, Path("copy.sys")).ok());
  EXPECT_EQ(GetFileAttributes(Path("copy.sys")).value() & platform::kAttrReadOnly, platform::kAttrReadOnly);
}

TEST_F(Scratch, RemoveReadOnlyAttrKeepsHiddenAndSystem) {
  std::string f = Path("netkvm.inf");
  WriteTestFile(f, "x");
  uint32_t all = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem;
  ASSERT_TRUE(SetFileAttributes(f, all).ok());
  ASSERT_TRUE(RemoveReadOnlyAttr(f).ok());
  // Masking with all ignores other bits, such as the archive bit that Windows sets on new files.
  EXPECT_EQ(GetFileAttributes(f).value() & all, platform::kAttrHidden | platform::kAttrSystem);
  EXPECT_EQ(RemoveReadOnlyAttr(Path("absent")).system_code(), win_error::kFileNotFound);
}

TEST_F(Scratch, MoveFileExReplaces) {
  WriteTestFile(Path("slmgr.vbs.new"), "new");
  WriteTestFile(Path("slmgr.vbs"), "old");
  // The refused move must leave the source in place, because the next one moves the same file.
  EXPECT_EQ(platform::MoveFile(Path("slmgr.vbs.new"), Path("slmgr.vbs"), 0).system_code(), win_error::kAlreadyExists);
  // An Error converts to true when it holds a failure, so EXPECT_FALSE here means the move
  // succeeded.
  EXPECT_FALSE(platform::MoveFile(Path("slmgr.vbs.new"), Path("slmgr.vbs"), platform::kMoveReplaceExisting));
  EXPECT_EQ(platform::ReadFile(Path("slmgr.vbs")).value(), "new");
}

TEST_F(Scratch, GetFileVersion) {
  auto v = GetFileVersion(platform::ProgramDirectory() + "\\win32_tests.exe");
  ASSERT_TRUE(v.ok()) << v.error().message();
  // These are the numbers in the test program's own version resource, so the two have to change
  // together.
  EXPECT_EQ(ToString(v.value()), "{62 73 104 9}");
  // The agent carries the build's version.
  auto agent = GetFileVersion(win32_test::AgentPath());
  ASSERT_TRUE(agent.ok()) << agent.error().message();
  EXPECT_EQ(std::to_string(agent.value().Major) + "." + std::to_string(agent.value().Minor) + "." +
                std::to_string(agent.value().Patch),
            BRIVEL_VERSION);
  WriteTestFile(Path("notes.txt"), "not a program");
  auto text = GetFileVersion(Path("notes.txt"));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "GetFileVersionInfoSize failed");
}

}  // namespace
}  // namespace brivel::utils
