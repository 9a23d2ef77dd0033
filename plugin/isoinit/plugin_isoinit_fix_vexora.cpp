#include "plugin/isoinit/plugin_isoinit_fix_vexora.h"

#include "config/config.h"
#include "config/paths.h"
#include "platform/files.h"
#include "utils/file.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr const char* kUpdateFiles[] = {"up_cmd.txt", "MarvoskUpdate.exe"};

// The security agent's update folder: a 64-bit guest keeps the 32-bit agent
// under "Program Files (x86)"; only an "x86" guest has it under "Program Files".
std::string UpdateFolder(const std::string& disk) {
  const char* program_files = config::globalCfg.Arch == "x86" ? "Program Files" : "Program Files (x86)";
  return disk + ":\\" + program_files + "\\Oltenco\\Vexora\\vexora_update\\";
}

}  // namespace

Error Plugin_IsoInit_FixVexora::Execute() {
  auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk);
  if (!disk.ok()) return disk.error();
  const std::string source_folder = config::DataDirOn(disk.value()[0]) + "\\vexorafix\\";
  const std::string target_folder = UpdateFolder(disk.value());
  for (const char* name : kUpdateFiles) {
    const std::string source = source_folder + name;
    if (!platform::IsFile(source)) continue;
    const std::string target = target_folder + name;
    if (auto err = utils::CopyFile(source, target)) return err;
    Discard(utils::RemoveReadOnlyAttr(target));  // the copy is made; the attribute only hinders a later one
  }
  return Error();
}

}  // namespace brivel::plugin
