#include "plugin/isoinit/plugin_isoinit_remove_old_app.h"

#include "config/config.h"
#include "log/brivellog.h"
#include "utils/reg.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using platform::RegistryKey;

bool IsOldAgentService(const std::string& name) {
  return name.find("ZorvikService") != std::string::npos || name.find("ShutdownMon") != std::string::npos;
}

// The paravirtual bus driver must not hide the emulated devices any more.
void ClearHiddenDevices(const RegistryKey& ctlset) {
  auto params = ctlset.OpenSubKey("services\\xenpci\\Parameters", utils::kFullAccess);
  if (!params.ok()) return;
  Discard(params.value().SetStrings("hide_devices", {}));  // best effort, like the missing key above
}

// Deletes the old agents' service keys; each outcome is logged.
void DeleteOldServices(RegistryKey& services, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!IsOldAgentService(name)) continue;
    if (auto err = services.DeleteSubKey(name))
      log::Errorf("delete service %s failed:%s", name.c_str(), err.message().c_str());
    else
      log::Infof("delete service %s ok", name.c_str());
  }
}

// The key is closed on return, before the unmount.
Error RemoveOldServices(const RegistryKey& ctlset) {
  auto services = ctlset.OpenSubKey("services", utils::kFullAccess);
  if (!services.ok()) return services.error();
  // Every name, however many services the guest has: a key past any limit
  // would survive.
  auto names = services.value().SubKeyNames();
  if (!names.ok()) return names.error();
  DeleteOldServices(services.value(), names.value());
  return Error();
}

}  // namespace

Error Plugin_IsoInit_RemoveOldApp::Execute() {
  auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk);
  if (!disk.ok()) return disk.error();
  auto ctlset = utils::GuestControlSet::Open(disk.value()[0]);
  if (!ctlset.ok()) return ctlset.error();
  ClearHiddenDevices(ctlset.value().key());
  return ctlset.value().Finish(RemoveOldServices(ctlset.value().key()));
}

}  // namespace brivel::plugin
