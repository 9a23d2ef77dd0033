// Child processes: Windows tools and the agent's own executable.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace brivel::platform {

struct ProcessSpec {
  // A bare tool name ("cmd.exe", "net") looked up as Windows would (program
  // directory, then the system directory, ".exe" added when missing), or a
  // Windows path.
  std::string program;
  // Each element is one argument, quoted by the platform's rules when needed.
  std::vector<std::string> args;
  // Written to the child's standard input; the pipe stays open until the
  // child ends. Without it the child gets no standard input.
  std::optional<std::string> stdin_text;
  // Capture standard output and standard error.
  bool capture = true;
  // The command line is `program` + " " + args joined by single blanks,
  // unquoted, and the child starts on "winsta0\default" with the
  // use-standard-handles flag and null handles (the hand-over start).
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

// Per-thread WOW64 file-system redirection. Returns whether the switch took
// place; false where there is no WOW64 (always so in the emulated machine).
bool SetWow64FsRedirection(bool enable);

// Ends the process at once with `code` (the 32-bit pattern of a negative
// code), flushing standard output first.
[[noreturn]] void ExitProcess(int code);

}  // namespace brivel::platform

namespace brivel::platform {
// The process's command-line arguments as UTF-8, the program path first
// (Windows hands main() its arguments in the ANSI code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);
}  // namespace brivel::platform
