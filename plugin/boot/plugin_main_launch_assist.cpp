#include "plugin/boot/plugin_main_launch_assist.h"

#include "log/brivellog.h"
#include "platform/winpath.h"
#include "utils/execute_script.h"
#include "utils/ini.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

// The installer named by config.ini of `assist_dir`; its load error, or the
// form error of the version it names.
Result<std::string> InstallerPath(const platform::WinPath& assist_dir) {
  auto ini = utils::LoadIni((assist_dir / "config.ini").Clean().str());
  if (!ini.ok()) return ini.error().Wrap(std::string(Plugin_Main_LaunchAssist::kKind.name) + ": ");
  const std::string version = ini.value().Section("assist").Value("version");
  // A folder name is one path component, never "." or "..": the version
  // cannot lead the path out of the assistant's directory.
  if (!version.empty())
    if (Error err = utils::CheckForm(Plugin_Main_LaunchAssist::kKind.name, utils::ValueForm::kFolderName, version))
      return err;
  // Backslashes only: cmd would read a "/" in the command as a switch.
  return (assist_dir / version / "install.bat").Clean().str();
}

}  // namespace

Error Plugin_Main_LaunchAssist::Execute() {
  const platform::WinPath base = (platform::WinPath(utils::CurrentDir()) / "..").Clean();
  auto installer = InstallerPath((base / "assist").Clean());
  if (!installer.ok()) return installer.error();
  // The path is cmd's command line, where a blank or an interpreter
  // character in the directory would change what runs.
  if (Error err = utils::CheckForm(kKind.name, utils::ValueForm::kPackagePath, installer.value())) return err;
  utils::CommandResult r = utils::ExecuteScript(false, installer.value());
  log::Infof("stdout:%s stderr:%s err:%s", r.std_out.c_str(), r.std_err.c_str(), r.error.message().c_str());
  return r.error;
}

}  // namespace brivel::plugin
