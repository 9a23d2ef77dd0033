/*
 * Extends the guest's system volume through a diskpart script. The drive letter is checked first
 * because it goes into both a path and the script; without force, the free space then decides
 * whether diskpart runs at all.
 */
#include "plugin/isoinit/volume.h"

#include <string>

#include "config/config.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

// Whether the drive already has room enough to boot; the query's error when
// the free space cannot be read.
Result<bool> HasEnoughFreeSpace(const std::string& disk) {
  auto free_bytes = platform::FreeBytes(disk + ":\\");
  if (!free_bytes.ok()) return free_bytes.error();
  // The shift turns bytes into whole MiB and drops the rest: one byte short of 5120 MiB counts as
  // 5119 and is not enough.
  return (free_bytes.value() >> 20) >= kSysvolumeEnoughFreeMiB;
}

}  // namespace

Error extendSysvolume(bool force, std::string_view plugin) {
  auto disk = utils::CheckedDriveLetter(plugin, config::globalCfg.GuestSystemDisk);
  if (!disk.ok()) return disk.error();
  if (!force) {
    auto enough = HasEnoughFreeSpace(disk.value());
    if (!enough.ok()) return enough.error();
    if (enough.value()) {
      log::Info("system disk has free space to boot,just skip");
      return Error();
    }
  }
  const std::string script = "\nselect volume " + disk.value() + "\nextend\nexit\n";
  utils::CommandResult r = utils::RunDiskpart(script);
  if (r.error) return r.error;
  log::Infof("cmd:%s stdout:%s stderr:%s", script.c_str(), r.std_out.c_str(), r.std_err.c_str());
  return Error();
}

}  // namespace brivel::plugin
