/*
 * Walks a fixed list of driver file names under the guest's System32\drivers and clears each one's
 * read-only attribute. A file that fails is logged and the loop goes on, so one missing driver
 * does not keep the others from being changed.
 */
#include "plugin/isoinit/plugin_isoinit_remove_read_only.h"

#include "config/config.h"
#include "log/brivellog.h"
#include "utils/file.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr const char* kDriverFiles[] = {"balloon.sys", "netkvm.sys", "pvpanic.sys", "vioser.sys", "viostor.sys"};

}  // namespace

Error Plugin_IsoInit_RemoveReadOnly::Execute() {
  auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk);
  // The one failure: a disk letter that must not reach a path.
  if (!disk.ok()) return disk.error();
  const std::string folder = disk.value() + ":\\Windows\\System32\\drivers\\";
  for (const char* name : kDriverFiles) {
    const std::string path = folder + name;
    if (auto err = utils::RemoveReadOnlyAttr(path))
      log::Infof("RemoveReadOnlyAttr  %s  Failed,err:%s ", path.c_str(), err.message().c_str());
  }
  return Error();
}

}  // namespace brivel::plugin
