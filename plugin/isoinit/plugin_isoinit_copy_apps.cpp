#include "plugin/isoinit/plugin_isoinit_copy_apps.h"

#include <optional>
#include <string>

#include "config/paths.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "plugin/framework/restart_guard.h"
#include "plugin/isoinit/agent_install.h"
#include "utils/agent_lock.h"
#include "utils/execute_script.h"
#include "utils/file.h"

namespace brivel::plugin {
namespace {

// Tells the guest's first boot not to run cloud-init, when the guest held an
// older agent generation. A failure is reported and does not stop the copy.
std::optional<platform::File> CreateNoCloudinitMarker(const std::string& data_dir) {
  auto file = platform::File::Open(data_dir + "/" + std::string(config::kNoCloudinitMarker), platform::OpenMode::kReadWriteTruncate);
  if (!file.ok()) {
    log::Errorf("BRIVEL_REPORT_ERROR:%s err:%s", "Create file", file.error().message().c_str());
    return std::nullopt;
  }
  return std::move(file).value();
}

// The agent's restarts are counted per instance's run of boots: an
// installation starts them anew, whatever count the image came with.
void ForgetRestartCount(const std::string& data_dir) {
  const std::string count = (platform::WinPath(data_dir) / kRestartCountFile).str();
  if (!platform::IsFile(count)) return;
  if (Error err = platform::RemoveFile(count))
    log::Errorf("remove %s failed %s", count.c_str(), err.message().c_str());
  else
    log::Infof("%s of the image removed", count.c_str());
}

}  // namespace

Error Plugin_IsoInit_CopyApps::Execute() {
  auto zorvik = GuestZorvikDir(kKind.name);
  if (!zorvik.ok()) return zorvik.error();
  const std::string guest_parent = zorvik.value();
  const std::string guest_dir = guest_parent + "\\brivel";
  if (utils::CurrentDir().empty()) return Error::Text(std::string(kKind.name) + ": the program directory is unknown");
  // The ISO's tree mirrors the guest's ProgramData\zorvik.
  const std::string iso_tree = (platform::WinPath(utils::CurrentDir()) / "..").Clean().str();

  // The guest runs its lists from here as SYSTEM: only SYSTEM and the
  // administrators may write into it. A failure shows at the copy.
  Discard(platform::CreateDirectories(guest_dir, true));
  std::optional<platform::File> marker;  // open until the copy is done
  if (isBrivelInVMCppVersion()) marker = CreateNoCloudinitMarker(guest_dir);

  Error err;
  if (isBrivelNeedCopy()) {
    log::Info("Need copy brivel from iso to vm");
    // The lock is this call's own, held open while it copies: not a file
    // of the agent.
    err = utils::CopyDirEx(iso_tree, guest_parent, {utils::kAgentLockFile});
    if (err) log::Errorf("BRIVEL_REPORT_ERROR:%s err:%s", "copy_files", err.message().c_str());
  } else {
    log::Info("No need copy brivel from iso to vm");
    err = utils::CopyDirEx(iso_tree, guest_parent, {"brivel.exe", "brivel_new.exe", utils::kAgentLockFile});
    if (err) log::Errorf("BRIVEL_REPORT_ERROR:%s err:%s", "copy_filesEx", err.message().c_str());
  }
  if (!err) ForgetRestartCount(guest_dir);
  return err;
}

}  // namespace brivel::plugin
