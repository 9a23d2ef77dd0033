/*
 * Gives the offline guest a new computer name by one of two routes. Execute checks the drive
 * letter and the name first, then reads State.ini from the guest's disk: a completed image gets
 * the name in its mounted SYSTEM hive, another in its unattend.xml. On the hive route WriteToHive
 * mounts, WriteNames sets the values, and Finish receives the outcome of the writes.
 */
#include "plugin/isoconfig/plugin_isoconfig_hostname.h"

#include "config/config.h"
#include "plugin/cloud/hostname.h"
#include "utils/ini.h"
#include "utils/reg.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using platform::RegistryKey;

// Sets `value` of `subkey` below the control set when that key exists; a
// missing key is no error.
Error SetIfKeyExists(const RegistryKey& ctlset, const char* subkey, const char* value, const std::string& name,
                     const char* what) {
  auto key = ctlset.OpenSubKey(subkey, utils::kFullAccess);
  // A key that cannot be opened is skipped, so the remaining names are still written.
  if (!key.ok()) return Error();
  return key.value().SetString(value, name).Wrap(std::string("SetStringValue ") + what + "  failed:");
}

// Every key is closed on return, before the unmount.
Error WriteNames(const std::string& name) {
  auto ctlset = utils::GetCurrentCtlset();
  if (!ctlset.ok()) return ctlset.error().Wrap("GetCurrentCtlset  failed:");
  const RegistryKey& set = ctlset.value();
  if (auto err = SetIfKeyExists(set, "Control\\ComputerName\\ActiveComputerName", "ComputerName", name,
                                "ComputerName1"))
    return err;
  if (auto err = SetIfKeyExists(set, "Control\\ComputerName\\ComputerName", "ComputerName", name, "ComputerName2"))
    return err;
  auto tcpip = set.OpenSubKey("Services\\Tcpip\\Parameters", utils::kFullAccess);
  // Without this key neither host name value is written, and the call still counts as a success.
  if (!tcpip.ok()) return Error();
  if (auto err = tcpip.value().SetString("Hostname", name)) return err.Wrap("SetStringValue Hostname  failed:");
  return tcpip.value().SetString("NV Hostname", name).Wrap("SetStringValue NV Hostname  failed:");
}

Error WriteToHive(char disk, const std::string& name) {
  auto hive = utils::MountedHive::System(disk);
  if (!hive.ok()) return hive.error().Wrap("RegLoadSystem  failed:");
  // WriteNames runs as the argument, so its key handles are gone before Finish starts.
  return hive.value().Finish(WriteNames(name));
}

}  // namespace

Error Plugin_IsoConfig_Hostname::Execute() {
  const ParamList& params = record().Params;
  auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk);
  if (!disk.ok()) return disk.error();
  const std::string name = ComputerNameOf((*params)[1]);
  // The shortened name is what gets checked: "web-frontend-server-01" arrives here as
  // "web-frontend-se", 15 bytes.
  if (auto err = utils::CheckForm(kKind.name, utils::ValueForm::kComputerName, name)) return err;

  const std::string state_path = disk.value() + ":\\Windows\\Setup\\State\\State.ini";
  auto state = utils::LoadIni(state_path);
  if (!state.ok()) return state.error().Wrap("Load " + state_path + " failed:");
  if (state.value().Section("State").Value("ImageState") == "IMAGE_STATE_COMPLETE")
    return WriteToHive(disk.value()[0], name);
  // A generalised image takes its name from the answer file at setup.
  return FillUnattendComputerName(disk.value() + ":\\windows\\Panther\\unattend.xml", name);
}

}  // namespace brivel::plugin
