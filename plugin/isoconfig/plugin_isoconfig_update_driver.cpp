/*
 * Runs a decoded list of driver operations against an offline Windows image, using DISM for
 * packages and the mounted SYSTEM hive for device and service keys. Execute turns the request into
 * flags, then works through upgrades, package rollbacks and the return to the in-box NVMe driver
 * in that fixed order, whatever order the request had. Each step decides from the file versions
 * found on the guest disk at that moment, so it sees what earlier steps changed. Each hive helper
 * mounts and unmounts for itself, so no mount is held while DISM runs. Most failures are gathered
 * with Keep, and the versions before and after are reported only if none occurred.
 */
#include "plugin/isoconfig/plugin_isoconfig_update_driver.h"

#include "config/config.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/win_errors.h"
#include "plugin/isoconfig/driver_tool_output.h"
#include "plugin/isoconfig/update_operation.h"
#include "utils/base64.h"
#include "utils/execute_script.h"
#include "utils/file.h"
#include "utils/reg.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using platform::RegistryKey;
using utils::ValueForm;

constexpr std::string_view kPlugin = Plugin_IsoConfig_UpdateDriver::kKind.name;

// The NVMe controller, as the two device ids the hypervisor gives it.
constexpr const char* kNvmeDeviceKeys[] = {
    "Enum\\PCI\\VEN_8086&DEV_5845&SUBSYS_11001AF4&REV_02",
    "Enum\\PCI\\VEN_8086&DEV_5845&SUBSYS_11001DED&REV_02",
};
// Relative to HKEY_LOCAL_MACHINE and below the mounted guest hive, so it can be opened only
// between mounting and Finish.
constexpr char kInboxNvmeInf[] = "_system\\DriverDatabase\\DriverInfFiles\\stornvme.inf";
constexpr size_t kLoggedRequestChars = 4096;

utils::WinVersion GuestVersion(const DriverLayout& layout, std::string_view file) {
  return utils::GetFileVersion(layout.GuestDriver(file)).value_or({});
}

// The device key of the NVMe controller below the control set; the second
// id's failure when neither exists.
Result<RegistryKey> OpenNvmeDevice(const RegistryKey& ctlset, uint32_t access) {
  auto first = ctlset.OpenSubKey(kNvmeDeviceKeys[0], access);
  if (first.ok()) return first;
  return ctlset.OpenSubKey(kNvmeDeviceKeys[1], access);
}

// The instance names of the device key with the driver bound to each. A
// name with a backslash would address another key, and an empty one the
// device key itself: both are left out, as is a name that opens no key (one
// whose stored form did not decode).
Result<std::vector<std::pair<std::string, std::string>>> BoundServices(const RegistryKey& device) {
  auto names = device.SubKeyNames();
  if (!names.ok()) return names.error();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : names.value()) {
    if (name.empty() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
      log::Errorf("skip device instance %s", utils::PrintableValue(name).c_str());
      continue;
    }
    auto instance = device.OpenSubKey(name, platform::kKeyRead);
    if (!instance.ok()) {
      log::Errorf("skip device instance %s: %s", utils::PrintableValue(name).c_str(),
                  instance.error().message().c_str());
      continue;
    }
    // An instance without a Service value is kept with an empty name, which equals none of the
    // driver names the callers compare with.
    out.emplace_back(name, instance.value().GetString("Service").value_or(""));
  }
  return out;
}

// Keeps the first failure: a later step's success must not hide it, and a
// later failure is logged, not returned.
void Keep(Error& result, Error step) {
  // An Error that tests false is success, so a result that is still clean takes over whatever the
  // step returned, success included.
  if (!result) {
    result = std::move(step);
    return;
  }
  if (step) log::Errorf("a further step failed too: %s", step.message().c_str());
}

Error RunInstall(const std::string& command) {
  utils::CommandResult r = utils::ExecuteScript(false, command);
  log::Infof("install script:%s stdout:%s stderr:%s", command.c_str(), r.std_out.c_str(), r.std_err.c_str());
  return r.error;
}

// How the in-box rollback went: `fatal` ends the run at once, `result` is
// the step's share of the run's result.
struct InboxOutcome {
  Error fatal;
  Error result;
};

// The in-box rollback: the maker's NVMe packages out, stornvme back in.
InboxOutcome RollBackToInbox(const DriverLayout& layout) {
  auto installed = isZornvmeInstalled(layout);
  // Only a certain "not installed" ends here as success. When the check itself failed, the run
  // goes on to findInboxNvmePath, which has to mount the same hive.
  if (installed.ok() && !installed.value()) return {};
  // Looked up before any package is removed: if the in-box folder cannot be found, the image keeps
  // the driver it has.
  auto path = findInboxNvmePath(layout);
  if (!path.ok()) return {path.error(), Error()};
  // A package left in the image does not hold back the in-box driver.
  if (Error err = cleanDrivers(layout, {"zornvme.inf"}))
    log::Errorf("clean zornvme.inf failed: %s", err.message().c_str());
  // The first member is the fatal one, so a failed install is only the step's result. It returns
  // before the start override and the removal of zornvme.sys, leaving that file in place.
  if (Error err = installDriver(layout, kInstallFromPath, path.value())) return {Error(), err};
  Error result = setStornvmeStartOverride(layout);
  log::Infof("setStornvmeStartOverride:%s", result.message().c_str());
  std::string sys = layout.GuestDriver("zornvme.sys");
  if (platform::IsFile(sys)) {
    log::Info("rollback success,but need to delete file.");
    Discard(utils::RemoveReadOnlyAttr(sys));  // a failure shows at the removal
    Error removed = platform::RemoveFile(sys);
    log::Infof("delete %s:%s", sys.c_str(), removed.message().c_str());
    // The file is removed even when the start override failed; Keep then returns the override's
    // error and logs the removal's.
    Keep(result, removed);
  }
  return {Error(), result};
}

}  // namespace

Error Plugin_IsoConfig_UpdateDriver::Execute() {
  log::Info("Plugin_IsoConfig_UpdateDriver Executing");
  // A record without a parameter list is treated like an empty list, and a missing Params[1] is
  // decoded as empty text.
  const std::vector<std::string> params = record().Params.value_or(std::vector<std::string>{});
  auto decoded = utils::DecodeBase64(params.size() > 1 ? params[1] : "");
  if (!decoded.ok()) {
    log::Errorf("BRIVEL_REPORT_ERROR:%s: %s", "update_driver_error", decoded.error().message().c_str());
    return AsParameterRefusal(decoded.error());
  }
  // The request comes from outside: logged so it cannot forge a record.
  log::Infof("operation:%s", utils::PrintableValue(decoded.value(), kLoggedRequestChars).c_str());
  auto operation = DecodeUpdateOperation(kPlugin, decoded.value());
  // The request's own fields that are refused already carry 87.
  if (!operation.ok()) return AsParameterRefusal(operation.error());
  UpdateRequest req = DeriveUpdateRequest(operation.value());
  auto layout_result = DriverLayout::FromConfig(kPlugin);
  if (!layout_result.ok()) return layout_result.error();
  const DriverLayout& layout = layout_result.value();

  // Must be read before the first step, because the steps replace these files and the result line
  // reports the old versions.
  utils::WinVersion originVirtio = GuestVersion(layout, "viostor.sys");
  utils::WinVersion originZornvme = GuestVersion(layout, "zornvme.sys");
  log::Infof("originVirtioVer:%s originZornvmeVer:%s", DottedVersion(originVirtio).c_str(),
             DottedVersion(originZornvme).c_str());

  Error result;
  Discard(result);  // success until a step fails; an early return drops nothing
  // The version test comes first so that a guest already at the package's build keeps its device
  // instances. When an update is due, the instances bound to other drivers go before the new
  // package is added.
  if (req.bUpdateNvme && needUpdateNvme(layout)) {
    Error cleaned = cleanInboxNvme(layout);
    log::Infof("cleanInboxNvme returns %s", cleaned.message().c_str());
    // A hive that cannot be read or changed leaves the other drivers bound
    // to the controller: installing beside them is not the change asked for.
    if (cleaned) return cleaned;
    Keep(result, installDriver(layout, kUpdateNvme, ""));
  }
  // Runs even if the NVMe install failed, as the two families are independent; the NVMe error
  // stays the result.
  if (req.bUpdateVirtio && needUpdateVirtio(layout)) Keep(result, installDriver(layout, kUpdateVirtio, ""));
  if (req.bRollBackVirtio) {
    // The builds are cast to float because the request's version is one, so both sides round
    // alike. Float holds whole numbers exactly up to 16777216; above that, neighbouring builds can
    // compare equal.
    auto netkvm = static_cast<float>(getDriverVersion(layout, 3, "netkvm.sys", true));
    auto viostor = static_cast<float>(getDriverVersion(layout, 3, "viostor.sys", true));
    // One differing file is enough: for a requested 17000, netkvm 17000 with viostor 17100
    // reinstalls, while 17000 for both skips the step.
    if (req.rollback_virtio_version != netkvm || req.rollback_virtio_version != viostor)
      Keep(result, installDriver(layout, kRollBackVirtio, ""));
  }
  if (req.bRollBackNvme) {
    auto zornvme = static_cast<float>(getDriverVersion(layout, 3, "zornvme.sys", false));
    // A guest without a readable zornvme.sys has build 0, which differs from the requested
    // version, since DeriveUpdateRequest sets this flag only for a nonzero one.
    if (req.rollback_nvme_version != zornvme) Keep(result, installDriver(layout, kRollBackNvme, ""));
  }
  // Comes last, so its check for an installed ZorNVMe driver sees what an NVMe step of the same
  // request has just installed.
  if (req.bRollBackInBox) {
    InboxOutcome inbox = RollBackToInbox(layout);
    if (inbox.fatal) {
      Discard(inbox.result);  // a rollback that could not start made no result
      Discard(result);        // the steps so far logged their outcome
      return inbox.fatal;
    }
    Keep(result, inbox.result);
  }
  // Any kept failure ends the run without a result line, even if other steps changed the image.
  if (result) return result;

  utils::WinVersion currentVirtio = GuestVersion(layout, "viostor.sys");
  utils::WinVersion currentZornvme = GuestVersion(layout, "zornvme.sys");
  log::Infof("currentVirtioVer:%s currentZornvmeVer:%s", DottedVersion(currentVirtio).c_str(),
             DottedVersion(currentZornvme).c_str());
  auto json = EncodeUpdateResult({
      {DottedVersion(originVirtio), DottedVersion(currentVirtio), "virtio"},
      {DottedVersion(originZornvme), DottedVersion(currentZornvme), "nvme"},
  });
  if (!json.ok()) return json.error();
  SetResultLine("success " + json.value());
  return Error();
}

// Only the build part is returned, so versions that differ just in the first three parts count as
// equal for the callers.
uint32_t getDriverVersion(const DriverLayout& layout, int location, std::string_view name, bool bvirtio) {
  std::string path;
  if (location == 1) {
    path = layout.PackageDir(bvirtio ? "kvm_pre" : "nvme_pre") + "/" + std::string(name);
  } else if (location == 2) {
    path = layout.PackageDir(bvirtio ? "kvm" : "nvme") + "/" + std::string(name);
  } else {
    path = layout.GuestDriver(name);
  }
  auto version = utils::GetFileVersion(path);
  return version.ok() ? version.value().Build : 0;
}

bool needUpdateVirtio(const DriverLayout& layout) {
  // An unreadable file counts as build 0. Package 100 against a missing guest file is 100 against
  // 0 and asks for an update; a file missing on both sides is 0 against 0 and does not.
  for (const char* file : {"netkvm.sys", "viostor.sys"})
    if (getDriverVersion(layout, 2, file, true) != getDriverVersion(layout, 3, file, true)) return true;
  return false;
}

bool needUpdateNvme(const DriverLayout& layout) {
  uint32_t package = getDriverVersion(layout, 2, "zornvme.sys", false);
  // Unlike the virtio test, 0 on both sides still answers true, so a package that cannot be read
  // leads to an install attempt.
  return package == 0 || package != getDriverVersion(layout, 3, "zornvme.sys", false);
}

// Maps the code to one or two package directories, copies virtio files where the code includes
// that family, then makes a single DISM call for all the directories.
Error installDriver(const DriverLayout& layout, int updateType, const std::string& sysPath) {
  std::vector<std::string> sources;
  switch (updateType) {
    case kUpdateVirtio: sources = {layout.PackageDir("kvm")}; break;
    case kUpdateNvme: sources = {layout.PackageDir("nvme")}; break;
    case kUpdateBoth: sources = {layout.PackageDir("kvm"), layout.PackageDir("nvme")}; break;
    case kRollBackVirtio: sources = {layout.PackageDir("kvm_pre")}; break;
    case kRollBackNvme: sources = {layout.PackageDir("nvme_pre")}; break;
    case kRollBackBoth: sources = {layout.PackageDir("kvm_pre"), layout.PackageDir("nvme_pre")}; break;
    case kInstallFromPath:
      // This path is the one source given by the caller, and it goes into the command line
      // unquoted, so its form is checked before it is used.
      if (Error err = utils::CheckForm(layout.plugin(), ValueForm::kPackagePath, sysPath)) return err;
      sources = {sysPath};
      break;
    default: return Error::Text("unknown driver update type " + std::to_string(updateType));
  }
  // The copy comes before DISM, and its failure returns at once, so no package is added after a
  // failed copy. The flag is false for updates and true for rollbacks.
  if (updateType == kUpdateVirtio || updateType == kUpdateBoth)
    if (Error err = injectFiles(layout, false)) return err;
  if (updateType == kRollBackVirtio || updateType == kRollBackBoth)
    if (Error err = injectFiles(layout, true)) return err;
  std::string command = "dism /image:" + layout.ImageRoot() + " /add-driver";
  // Each source becomes its own argument, so kUpdateBoth yields two /driver: entries, kvm first
  // and nvme second.
  for (const auto& source : sources) command += " /driver:" + source;
  // /ForceUnsigned makes DISM accept packages without a valid signature, which it otherwise
  // refuses for 64-bit images.
  return RunInstall(command + " /ForceUnsigned");
}

namespace {

// Keys are closed on return, before the unmount. A guest without the
// controller's key has nothing to clean; a delete that failed is the
// result, after the other instances were tried.
Error DeleteInboxInstances(const RegistryKey& ctlset) {
  auto device = OpenNvmeDevice(ctlset, utils::kFullAccess);
  if (!device.ok()) {
    // Only "not found" means there is no controller; any other error, such as denied access, is
    // returned so that it is not taken for a clean guest.
    if (device.error().system_code() != win_error::kFileNotFound) return device.error();
    log::Info("no NVMe controller key, nothing to clean");
    return Error();
  }
  // The full list is gathered before the first deletion, so removing keys cannot disturb the
  // enumeration.
  auto bound = BoundServices(device.value());
  if (!bound.ok()) return bound.error();
  Error result;
  for (const auto& [instance, service] : bound.value()) {
    // Instances bound to another service, ZorNVMe among them, or to none stay untouched. The
    // comparison is case-sensitive.
    if (service != "stornvme" && service != "AWSNVMe") continue;
    uint32_t code = utils::RegDeleteTree(device.value(), instance);
    std::string name = utils::PrintableValue(instance);
    if (code != 0) {
      log::Infof("delete %s failed,code=%u", name.c_str(), code);
      Keep(result, Error::System(code, "delete device instance " + name + " failed"));
    } else {
      log::Infof("delete %s success", name.c_str());
    }
  }
  return result;
}

// A missing controller key is an error here, whereas DeleteInboxInstances takes it as nothing to
// do.
Result<bool> ZornvmeBound(const RegistryKey& ctlset) {
  auto device = OpenNvmeDevice(ctlset, platform::kKeyRead);
  if (!device.ok()) return device.error();
  auto bound = BoundServices(device.value());
  if (!bound.ok()) return bound.error();
  for (const auto& [instance, service] : bound.value())
    if (service == "ZorNVMe") return true;
  return false;
}

// Needs the guest hive to be mounted by the caller. The value becomes the last part of a path, so
// it must be a plain folder name and cannot lead elsewhere.
Result<std::string> ActiveInboxPackage(const DriverLayout& layout) {
  auto key = RegistryKey::Open(platform::RootKey::kLocalMachine, kInboxNvmeInf, platform::kKeyRead);
  if (!key.ok()) return key.error();
  auto active = key.value().GetString("Active");
  if (!active.ok()) return active.error();
  if (Error err = utils::CheckForm(layout.plugin(), ValueForm::kFolderName, active.value())) return err;
  return active.value();
}

Error SetStartOverride(const RegistryKey& ctlset) {
  auto key = ctlset.CreateSubKey("Services\\stornvme\\StartOverride", utils::kFullAccess);
  if (!key.ok()) return key.error();
  return key.value().SetDword("0", 0);
}

}  // namespace

Error cleanInboxNvme(const DriverLayout& layout) {
  auto ctlset = utils::GuestControlSet::Open(layout.disk());
  if (!ctlset.ok()) return ctlset.error();
  // The argument is evaluated first, so the deletions are done and their key handles closed by the
  // time Finish unmounts the hive.
  return ctlset.value().Finish(DeleteInboxInstances(ctlset.value().key()));
}

Result<bool> isZornvmeInstalled(const DriverLayout& layout) {
  // The cheap file test comes first: without the driver file the answer is no, and the hive need
  // not be mounted.
  if (!platform::IsFile(layout.GuestDriver("zornvme.sys"))) return false;
  auto ctlset = utils::GuestControlSet::Open(layout.disk());
  if (!ctlset.ok()) return ctlset.error();
  Result<bool> bound = ZornvmeBound(ctlset.value().key());
  // Finish gets the read error as well, so a failed read and a failed unmount both come back
  // through `err`.
  if (Error err = ctlset.value().Finish(bound.ok() ? Error() : bound.error())) return err;
  return bound;
}

Result<std::string> findInboxNvmePath(const DriverLayout& layout) {
  // The whole hive is mounted, not just a control set, because the DriverDatabase key lies outside
  // the control sets.
  auto hive = utils::MountedHive::System(layout.disk());
  if (!hive.ok()) return hive.error();
  Result<std::string> active = ActiveInboxPackage(layout);
  if (Error err = hive.value().Finish(active.ok() ? Error() : active.error())) return err;
  // Built after the unmount from the copied string. An Active value of stornvme.inf_amd64_1 would
  // name the folder of that name below FileRepository.
  return layout.GuestPath("\\Windows\\System32\\DriverStore\\FileRepository\\" + active.value());
}

// DISM removes packages by published name, such as oem3.inf, while callers know the original INF
// name. So the image's drivers are listed first, the output is parsed, and the matching published
// names go into one removal command.
Error cleanDrivers(const DriverLayout& layout, const std::vector<std::string>& driverInfs) {
  std::string list = "dism /image:" + layout.ImageRoot() + " /get-drivers";
  utils::CommandResult r = utils::ExecuteScript(false, list);
  log::Infof("get-drivers script:%s stdout:%s stderr:%s", list.c_str(), r.std_out.c_str(), r.std_err.c_str());
  if (r.error) return r.error;
  auto packages = ParseDriverListing(layout.plugin(), r.std_out);
  if (!packages.ok()) return packages.error();
  std::vector<std::string> names = PublishedNamesOf(packages.value(), driverInfs);
  // Stops here because /Remove-Driver needs at least one /Driver: argument.
  if (names.empty()) {
    log::Info("found no derivers to delete");
    return Error();
  }
  std::string args;
  for (const auto& name : names) args += "/Driver:" + name + " ";
  std::string remove = "Dism /Image:" + layout.ImageRoot() + " /Remove-Driver " + args;
  utils::CommandResult removed = utils::ExecuteScript(false, remove);
  log::Infof("Remove-Drivers script:%s stdout:%s stderr:%s", remove.c_str(), removed.std_out.c_str(),
             removed.std_err.c_str());
  return removed.error;
}

Error setStornvmeStartOverride(const DriverLayout& layout) {
  auto ctlset = utils::GuestControlSet::Open(layout.disk());
  if (!ctlset.ok()) return ctlset.error();
  // The key is created if absent, so this also works on a guest where the override was never set.
  return ctlset.value().Finish(SetStartOverride(ctlset.value().key()));
}

}  // namespace brivel::plugin
