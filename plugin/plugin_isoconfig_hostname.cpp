/*
 * Writes a new computer name into a Windows installation that is not running, working on its files
 * by drive letter. Execute() checks the parameters, the drive letter and the name, then reads
 * ImageState from the guest's State.ini to pick one of two targets. A finished image gets the name
 * in its SYSTEM hive through WriteToHive(); any other state gets it in the answer file through
 * WriteToUnattend().
 */
#include "plugin/plugin_isoconfig_hostname.h"

#include "config/config.h"
#include "platform/files.h"
#include "utils/ini.h"
#include "utils/reg.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using platform::RegistryKey;

// NetBIOS keeps 15 bytes of a computer name.
constexpr size_t kMaxComputerName = 15;

// Sets `value` of `subkey` below the control set when that key exists; a
// missing key is no error.
Error SetIfKeyExists(const RegistryKey& ctlset, const char* subkey, const char* value, const std::string& name,
                     const char* what) {
  auto key = ctlset.OpenSubKey(subkey, utils::kFullAccess);
  if (!key.ok()) return Error();
  // Wrap() is called on success too and has to leave an empty Error empty, since callers take a
  // set Error as failure.
  return key.value().SetString(value, name).Wrap(std::string("SetStringValue ") + what + "  failed:");
}

// Stops at the first failed write; values written before it stay in the hive.
Error WriteToHive(char disk, const std::string& name) {
  // Declared first, so every key below is closed before the unmount.
  auto hive = utils::MountedHive::System(disk);
  if (!hive.ok()) return hive.error().Wrap("RegLoadSystem  failed:");
  // Windows makes the CurrentControlSet link only at boot, so an offline hive needs its control
  // set looked up.
  auto ctlset = utils::GetCurrentCtlset();
  if (!ctlset.ok()) return ctlset.error().Wrap("GetCurrentCtlset  failed:");
  const RegistryKey& set = ctlset.value();
  if (auto err = SetIfKeyExists(set, "Control\\ComputerName\\ActiveComputerName", "ComputerName", name,
                                "ComputerName1"))
    return err;
  if (auto err = SetIfKeyExists(set, "Control\\ComputerName\\ComputerName", "ComputerName", name, "ComputerName2"))
    return err;
  auto tcpip = set.OpenSubKey("Services\\Tcpip\\Parameters", utils::kFullAccess);
  // Without this key the result is still success, with only the ComputerName values changed.
  if (!tcpip.ok()) return Error();
  if (auto err = tcpip.value().SetString("Hostname", name)) return err.Wrap("SetStringValue Hostname  failed:");
  return tcpip.value().SetString("NV Hostname", name).Wrap("SetStringValue NV Hostname  failed:");
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again: "aa" with "a" to "ab" gives "abab". `from` must not be empty, or the loop would never
// end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A generalised image takes its name from the answer file at setup: fills
// the empty ComputerName elements, leaving one that holds a name as it is.
Error WriteToUnattend(const std::string& disk, const std::string& name) {
  const std::string path = disk + ":\\windows\\Panther\\unattend.xml";
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  auto escaped = utils::EscapeXmlText(name);
  if (!escaped.ok()) return escaped.error();
  const std::string element = "<ComputerName>" + escaped.value() + "</ComputerName>";
  std::string xml = std::move(text).value();
  // These spellings are matched exactly, case included, so "<ComputerName />" with a space stays
  // as it is. When none matches, the file is written back unchanged and the call succeeds.
  for (const char* empty :
       {"<computername></computername>", "<computername/>", "<ComputerName></ComputerName>", "<ComputerName/>"})
    ReplaceAll(xml, empty, element);
  return platform::ReplaceFile(path, xml);
}

}  // namespace

Error Plugin_IsoConfig_Hostname::Execute() {
  const ParamList& params = record().Params;
  // Params may be null, so that is tested before size(); the name sits at index 1.
  if (!params || params->size() < 2) return CheckParams();
  auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk);
  if (!disk.ok()) return disk.error();
  // Cut before the form check, so the check sees the very text that is written:
  // "web-server-frontend" becomes "web-server-fron".
  const std::string name = (*params)[1].substr(0, kMaxComputerName);
  if (auto err = utils::CheckForm(kKind.name, utils::ValueForm::kComputerName, name)) return err;

  const std::string state_path = disk.value() + ":\\Windows\\Setup\\State\\State.ini";
  auto state = utils::LoadIni(state_path);
  if (!state.ok()) return state.error().Wrap("Load " + state_path + " failed:");
  if (state.value().Section("State").Value("ImageState") == "IMAGE_STATE_COMPLETE")
    return WriteToHive(disk.value()[0], name);
  return WriteToUnattend(disk.value(), name);
}

}  // namespace brivel::plugin
