// Running Windows tools and the older agent copy, and the program directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::utils {

// The outcome of a tool: its raw output texts (console code page, not
// converted) and the error of starting or waiting for it.
struct CommandResult {
  std::string std_out;
  std::string std_err;
  Error error;
};

// Runs `command` (one line, several lines, or a batch file path) through
// cmd.exe's standard input followed by "exit"; with `powershell` as
// ExecuteScriptPowershell. A missing interpreter: empty texts and its start
// error (2); a non-zero exit: the texts and an exit-status error.
CommandResult ExecuteScript(bool powershell, const std::string& command);

// Runs powershell.exe with `command` as its single argument. Failures as
// ExecuteScript.
CommandResult ExecuteScriptPowershell(const std::string& command);

// Feeds `script` and a line feed to diskpart.exe. No "exit" is added: a
// script without one leaves diskpart waiting. Failures as ExecuteScript.
CommandResult RunDiskpart(const std::string& script);

// Starts `process_path` with `args` (each one argument, quoted by the
// platform's rules) on the interactive desktop, and waits for it without a
// time limit. Returns the start failure as a system error; the exit code is
// not looked at.
Error CreateProcess(const std::string& process_path, const std::vector<std::string>& args);

// The system default locale identifier.
uint32_t GetDefaultLang();
// GBK to UTF-8; invalid sequences become U+FFFD. On failure: the error.
Result<std::string> GbkToUtf8(std::string_view gbk);

// The program directory (Windows path of the directory holding the running
// executable), determined at the first call; empty when unknown.
const std::string& CurrentDir();

}  // namespace brivel::utils
