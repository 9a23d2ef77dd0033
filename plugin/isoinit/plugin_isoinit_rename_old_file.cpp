#include "plugin/isoinit/plugin_isoinit_rename_old_file.h"

#include <algorithm>

#include "config/config.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

// Files of the root sorted by name; none when the root cannot be listed.
std::vector<std::string> RootFiles(const std::string& root) {
  auto entries = platform::ListDirectory(root);
  std::vector<std::string> names;
  if (!entries.ok()) return names;
  for (const auto& e : entries.value()) {
    if (!e.is_directory) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Error Plugin_IsoInit_RenameOldFile::Execute() {
  auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk);
  // The one failure: a disk letter that must not reach a path.
  if (!disk.ok()) return disk.error();
  const std::string root = disk.value() + ":\\";
  for (const std::string& name : RootFiles(root)) {
    if (name.find("activation.bat") == std::string::npos) continue;
    if (Error err = platform::MoveFile(root + name, root + name + ".old", platform::kMoveReplaceExisting))
      log::Error("MoveFileEx failed!" + name + ": " + err.message());
    else
      log::Infof("MoveFileEx(%s) ok!", name.c_str());
  }
  return Error();
}

}  // namespace brivel::plugin
