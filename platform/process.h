// Child processes: Windows tools and the agent's own executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::platform {

struct ProcessSpec {
  // A bare name ("cmd.exe", "net") is a system tool: the running system's
  // own copy in the system directory (PowerShell in WindowsPowerShell\v1.0
  // below it), ".exe" added when the name has no extension; never one in the
  // program or working directory, where a planted copy would run as SYSTEM.
  // Anything else is a Windows path; a relative one is taken from the
  // program directory. The agent's own files (signtool.exe, brivel_old.exe)
  // are named by full path.
  std::string program;
  // Each element is one argument, quoted by the platform's rules when needed.
  std::vector<std::string> args;
  // UTF-8 text written to the child's standard input in the code page
  // console tools read it in (the console input code page on Windows); the
  // pipe stays open until the child ends. Text that code page cannot hold
  // fails the start with error 1113 and nothing runs. Without it the child
  // gets no standard input.
  std::optional<std::string> stdin_text;
  // Capture standard output and standard error.
  bool capture = true;
  // The command line is `program` (quoted when it holds a blank) + " " +
  // args joined by single blanks, unquoted, and the child starts on
  // "winsta0\default" with the use-standard-handles flag and null handles
  // (the hand-over start).
  bool raw_command_line = false;
  // The same hand-over start, but each argument is quoted by the platform's
  // rules like any other start, so the child sees exactly `args`.
  bool hand_over = false;
};

struct ProcessResult {
  std::string std_out;
  std::string std_err;
  // Start failure: its system error (2 for a missing tool). Non-zero exit:
  // Error::ExitStatus. Otherwise success.
  Error error;
};

// Starts the program and waits for it without a time limit.
ProcessResult RunProcess(const ProcessSpec& spec);

// Starts the program and returns at once; nothing is captured or waited for.
Error StartDetached(const ProcessSpec& spec);

// The Windows path of the running executable; empty when unknown.
std::string SelfExecutablePath();

// The process's working directory (GetCurrentDirectoryW), where children
// start; the system's error on failure.
Result<std::string> CurrentDirectory();
// Makes `path` the working directory (SetCurrentDirectoryW). A missing
// directory is error 2 (3 when its parent is missing too), a file 267.
Error SetCurrentDirectory(std::string_view path);

// Ends the process at once with `code` (the 32-bit pattern of a negative
// code), flushing standard output first.
[[noreturn]] void ExitProcess(int code);

}  // namespace brivel::platform

namespace brivel::platform {
// The process's command-line arguments as UTF-8, the program path first
// (Windows hands main() its arguments in the ANSI code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);
}  // namespace brivel::platform
