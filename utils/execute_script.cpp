#include "utils/execute_script.h"

#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/text_encoding.h"

namespace brivel::utils {
namespace {

CommandResult Run(platform::ProcessSpec spec) {
  platform::ProcessResult r = platform::RunProcess(spec);
  return CommandResult{std::move(r.std_out), std::move(r.std_err), std::move(r.error)};
}

// A console tool fed through its standard input, the way an interactive
// user would type.
CommandResult RunConsoleTool(const char* tool, std::string input) {
  platform::ProcessSpec spec;
  spec.program = tool;
  spec.stdin_text = std::move(input);
  return Run(std::move(spec));
}

}  // namespace

CommandResult ExecuteScript(bool powershell, const std::string& command) {
  if (powershell) return ExecuteScriptPowershell(command);
  return RunConsoleTool("cmd.exe", command + "\n" + "exit\n");
}

CommandResult ExecuteScriptPowershell(const std::string& command) {
  platform::ProcessSpec spec;
  spec.program = "powershell.exe";
  spec.args = {command};
  return Run(std::move(spec));
}

CommandResult RunDiskpart(const std::string& script) {
  return RunConsoleTool("diskpart.exe", script + "\n");
}

Error CreateProcess(const std::string& process_path, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = process_path;
  spec.args = args;
  spec.capture = false;
  // Quoted as usual: an argument with a blank or a quote must reach the old
  // agent as the one argument it was here, not as several.
  spec.hand_over = true;
  Error err = platform::RunProcess(spec).error;
  // Only a failed start counts; how the process ended is its own business.
  return err.exit_status() ? Error() : err;
}

uint32_t GetDefaultLang() { return platform::SystemDefaultLcid(); }

Result<std::string> GbkToUtf8(std::string_view gbk) { return platform::GbkToUtf8(gbk); }

const std::string& CurrentDir() {
  static const std::string dir = platform::ProgramDirectory();
  return dir;
}

}  // namespace brivel::utils
