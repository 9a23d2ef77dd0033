/*
 * Puts drivers into an offline Windows guest from a repository beside the program. A run first
 * builds a DriverLayout, which checks the configured values, and the other functions take their
 * paths from it. Execute then registers and copies the utility driver, decides from file versions
 * and signatures whether the virtio package is needed, and adds it with DISM. The guest's registry
 * is reached only through a mounted hive, while files are copied straight onto its disk. The
 * fw_cfg installation stands apart from Execute and needs just a layout.
 */
#include "plugin/isoconfig/plugin_isoconfig_install_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "config/config.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "plugin/isoconfig/driver_tool_output.h"
#include "utils/execute_script.h"
#include "utils/file.h"
#include "utils/reg.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using utils::ValueForm;

constexpr char kUtilDriver[] = "ZorWinUtilDrv";
// The letter the guest sees when it runs, not the ISO environment's.
constexpr char kUtilDriverImagePath[] = "\\??\\C:\\Windows\\System32\\drivers\\ZorWinUtilDrv.sys";
// Windows start type 2 has the service started automatically during system startup, and service
// type 1 marks a kernel driver.
constexpr uint32_t kAutoStart = 2;
constexpr uint32_t kKernelDriver = 1;

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

utils::WinVersion VersionOrZero(const std::string& path) { return utils::GetFileVersion(path).value_or({}); }

// A customised build carries a build number from 59000 to 100999.
bool InCustomizedRange(uint32_t build) { return build / 1000 >= 59 && build / 1000 <= 100; }

}  // namespace

// Fills the layout first and checks it afterwards; a caller receives it only when every check has
// passed, so later code can put its values into command lines without checking them again.
Result<DriverLayout> DriverLayout::FromConfig(std::string_view plugin) {
  const config::RuntimeConfig& cfg = config::globalCfg;
  DriverLayout l;
  l.plugin_ = std::string(plugin);
  l.disk_ = static_cast<char>(cfg.GuestSystemDisk);
  l.program_dir_ = utils::CurrentDir();
  l.driver_dir_ = cfg.DriverDir;
  l.arch_ = cfg.Arch;
  if (Error err = utils::CheckForm(plugin, ValueForm::kDriveLetter, std::string(1, l.disk_))) return err;
  if (Error err = utils::CheckForm(plugin, ValueForm::kFolderName, l.driver_dir_)) return err;
  if (Error err = utils::CheckForm(plugin, ValueForm::kFolderName, l.arch_)) return err;
  if (Error err = utils::CheckForm(plugin, ValueForm::kPackagePath, l.program_dir_)) return err;
  // The longest path formed below the program directory must still be one.
  if (Error err = utils::CheckForm(plugin, ValueForm::kPackagePath, l.PackageDir("nvme_pre") + "/fwcfg.inf"))
    return err;
  return l;
}

std::string DriverLayout::ImageRoot() const { return std::string(1, disk_) + ":\\"; }

// With DriverDir "win10" and Arch "amd64", package "kvm" gives "<program dir>/kvm/win10/amd64".
std::string DriverLayout::PackageDir(std::string_view package) const {
  return program_dir_ + "/" + std::string(package) + "/" + driver_dir_ + "/" + arch_;
}

std::string DriverLayout::ProgramFile(std::string_view name) const {
  return (platform::WinPath(program_dir_) / name).str();
}

std::string DriverLayout::DriversDir() const { return GuestPath("\\Windows\\System32\\drivers"); }

std::string DriverLayout::GuestDriver(std::string_view file) const {
  return (platform::WinPath(DriversDir()) / file).str();
}

std::string DriverLayout::GuestPath(std::string_view rest) const { return std::string(1, disk_) + ":" + std::string(rest); }

Error Plugin_IsoConfig_InstallDriver::Execute() {
  log::Info("Plugin_IsoConfig_InstallDriver Executing");
  const config::RuntimeConfig& cfg = config::globalCfg;
  // A substring match, so "2008 R2" is skipped as well; the skip counts as success and leaves the
  // guest unchanged.
  if (Contains(cfg.Version, "2003") || Contains(cfg.Version, "2008")) {
    log::Info("image is too old skip......");
    return Error();
  }
  // Lower-casing lets a vendor id such as "KVMKVMKVM" match.
  if (!Contains(Lower(cfg.HyperVisorVendorId), "kvm")) {
    // Tells the caller to run the job again with the older agent.
    std::fputs("retry_with_old_brivel", stdout);
    // Standard output may be buffered when it is a pipe; the flush hands the word over before the
    // plugin fails.
    std::fflush(stdout);
    return Error::Text("not supported HyperVisorVendor:" + utils::PrintableValue(cfg.HyperVisorVendorId));
  }
  auto layout = DriverLayout::FromConfig(kKind.name);
  if (!layout.ok()) {
    log::Errorf("BRIVEL_REPORT_ERROR:%s %s", "install_virtio_error", layout.error().message().c_str());
    return layout.error();
  }
  // The driver installation goes on without the hive; the call still fails.
  Result<bool> util = installZorWinUtilDrv(layout.value());

  const std::vector<std::string> params = record().Params.value_or(std::vector<std::string>{});
  // Force needs exactly five parameters with "force" as the last; the fourth, when present, names
  // the platform, and without it the kvm package is used.
  bool forceInstall = params.size() == 5 && params[4] == "force";
  Error err = dismInstallDriver(layout.value(), params.size() > 3 ? params[3] : "", forceInstall);
  if (err) log::Errorf("BRIVEL_REPORT_ERROR:%s %s", "install_virtio_error", err.message().c_str());
  log::Info("print virtio version:");
  // Runs after a failed installation too, so the log shows what the guest really holds.
  printVirtioVersion();
  // The utility driver's error takes precedence over the virtio one, which has already been logged
  // above.
  if (!util.ok()) return util.error();
  return err;
}

Error Plugin_IsoConfig_InstallDriver::dismInstallDriver(const DriverLayout& layout, const std::string& platform,
                                                        bool forceInstall) {
  // "qet" selects its own package and skips the direct file copy; any other platform value means
  // the kvm package.
  bool qet = platform == "qet";
  std::string dir = layout.PackageDir(qet ? "qet" : "kvm");
  if (!forceInstall) {
    // The package's viostor.sys stands for the version of the whole package. If it cannot be read
    // there is nothing to compare, and the installation goes ahead.
    auto version = utils::GetFileVersion(dir + "/viostor.sys");
    if (version.ok() && !isVirtioNeedInstall(layout, version.value())) {
      log::Info("installed virtio version is latest or a customized driver ,just skip");
      return Error();
    }
  }
  if (!qet)
    if (Error err = injectFiles(layout, false)) return err;
  // /Recurse takes in every INF below the package folder, and /ForceUnsigned lets DISM accept
  // drivers without a valid signature.
  std::string command = "dism /image:" + layout.ImageRoot() + " /add-driver /driver:" + dir + " /Recurse /ForceUnsigned";
  utils::CommandResult r = utils::ExecuteScript(false, command);
  log::Infof("install script:%s stdout:%s stderr:%s", command.c_str(), r.std_out.c_str(), r.std_err.c_str());
  return r.error;
}

Error injectFiles(const DriverLayout& layout, bool pre) {
  return utils::CopyDir(layout.PackageDir(pre ? "kvm_pre" : "kvm"), layout.DriversDir(), ".sys");
}

bool isVirtioNeedInstall(const DriverLayout& layout, const utils::WinVersion& IsoDriverVersion) {
  // Tested before the versions: one customised driver keeps the whole set in place, even when its
  // version differs from the package's.
  if (existCustomizedDriver(layout)) return false;
  return !isVmHasSameDriver(layout, IsoDriverVersion);
}

bool existCustomizedDriver(const DriverLayout& layout) {
  for (std::string_view name : virtioDrivers) {
    if (isCustomizedDriver(layout, name)) {
      log::Infof("%s is a customized driver", std::string(name).c_str());
      return true;
    }
  }
  return false;
}

bool isCustomizedDriver(const DriverLayout& layout, std::string_view DriverName) {
  utils::WinVersion installed = VersionOrZero(layout.GuestDriver(std::string(DriverName) + ".sys"));
  // The cheap version test comes first, so signtool runs only for builds in range: 59000 / 1000 is
  // 59 and 100999 / 1000 is 100, both inside, while 101000 gives 101 and is out.
  if (!InCustomizedRange(installed.Build)) return false;
  return hasSign(layout, DriverName);
}

bool hasSign(const DriverLayout& layout, std::string_view DriverName) {
  log::Info("begin to check if the driver in vm is our driver");
  // The name becomes part of a command line below, so one that is not a plain folder name is
  // logged and counts as unsigned.
  if (Error err = utils::CheckForm(layout.plugin(), ValueForm::kFolderName, DriverName)) {
    log::Error(err.message());
    return false;
  }
  std::string command =
      layout.ProgramFile("signtool.exe") + " verify /v " + layout.GuestDriver(std::string(DriverName) + ".sys");
  utils::CommandResult r = utils::ExecuteScript(false, command);
  Discard(r.error);  // verify fails for a file signed by another; the output names the signer
  // The decision rests on the printed subjects, not on the exit status; empty output therefore
  // means no.
  if (SignedBy(r.std_out, kMakerSigner)) {
    log::Info("yes. it is our driver");
    return true;
  }
  log::Info("no. it is not our driver");
  return false;
}

bool isVmHasSameDriver(const DriverLayout& layout, const utils::WinVersion& IsoDriverVersion) {
  for (std::string_view name : virtioDrivers)
    if (!hasSameDriver(layout, name, IsoDriverVersion)) return false;
  return true;
}

// Also serves the utility driver, so DriverName need not be one of virtioDrivers.
bool hasSameDriver(const DriverLayout& layout, std::string_view DriverName,
                   const utils::WinVersion& IsoDriverVersion) {
  utils::WinVersion installed = VersionOrZero(layout.GuestDriver(std::string(DriverName) + ".sys"));
  log::Infof("Driver [%s] InstalledDriverVer = [%s] IsoDriverVersion = [%s]", std::string(DriverName).c_str(),
             utils::ToString(installed).c_str(), utils::ToString(IsoDriverVersion).c_str());
  return utils::CompareVersions(installed, IsoDriverVersion) == 0;
}

namespace {

Error RegisterUtilDriver(const DriverLayout& layout) {
  auto hive = utils::MountedHive::System(layout.disk());
  if (!hive.ok()) {
    log::Errorf("BRIVEL_REPORT_ERROR:ZorWinUtilDrv load hive failed err:%s", hive.error().message().c_str());
    return hive.error();
  }
  // The service is written while the hive is mounted, as the argument is evaluated first; Finish
  // then gives the one error that covers the write and the unmount.
  Error err = hive.value().Finish(
      utils::CreateServiceByReg(kUtilDriver, kUtilDriver, kUtilDriverImagePath, kAutoStart, kKernelDriver));
  if (err) {
    log::Errorf("BRIVEL_REPORT_ERROR:ZorWinUtilDrv register service failed err:%s", err.message().c_str());
    return err;
  }
  log::Info("ZorWinUtilDrv install service");
  return Error();
}

}  // namespace

// False covers both "not needed" and "copy failed"; only a registration failure comes back as an
// error.
Result<bool> installZorWinUtilDrv(const DriverLayout& layout) {
  std::string target = layout.GuestDriver(std::string(kUtilDriver) + ".sys");
  if (layout.Arch() == "x86" || layout.DriverDir() != "win10") {
    log::Info("current os is x86 or not win10, pass");
    return false;
  }
  std::string source = layout.PackageDir("drv") + "/" + kUtilDriver + ".sys";
  if (!platform::IsFile(source)) {
    log::Info("ZorWinUtilDrv driver file dont contain ISO, dont need install, pass");
    return false;
  }
  // Registration comes before the file comparison, so the service entry is written again even when
  // the guest's file is already current. If it fails, no file is copied.
  if (Error err = RegisterUtilDriver(layout)) return err;

  auto source_version = utils::GetFileVersion(source);
  // Versions are compared only when the source version is readable and the guest has the file;
  // otherwise the copy is made without a comparison.
  if (source_version.ok() && platform::IsFile(target)) {
    if (hasSameDriver(layout, kUtilDriver, source_version.value())) return false;
    log::Info("ZorWinUtilDrv need update.");
  }
  log::Info("src:" + source + ", dst:" + target);
  if (Error err = utils::CopyFile(source, target)) {
    log::Errorf("BRIVEL_REPORT_ERROR:ZorWinUtilDrv copy err:%s", err.message().c_str());
    return false;
  }
  Discard(utils::RemoveReadOnlyAttr(target));  // the copy is made; the attribute only hinders a later update
  log::Info("ZorWinUtilDrv install or update success.");
  return true;
}

Error dismInstallFwcfg(const DriverLayout& layout) {
  std::string inf = layout.PackageDir("kvm") + "/fwcfg.inf";
  // The INF inside the kvm package is preferred, with the separate fwcfg package as fallback. The
  // fallback is not tested for existence, so its absence shows up as DISM's error.
  if (!platform::IsFile(inf)) inf = layout.PackageDir("fwcfg") + "/fwcfg.inf";
  // Names a single INF, so unlike the virtio installation it needs no /Recurse.
  std::string command = "dism /image:" + layout.ImageRoot() + " /add-driver /driver:" + inf + " /ForceUnsigned";
  utils::CommandResult r = utils::ExecuteScript(false, command);
  if (r.error) {
    log::Infof("dism install fwcfg fail script:%s stdout:%s stderr:%s", command.c_str(), r.std_out.c_str(),
               r.std_err.c_str());
  } else {
    log::Info("dism install fwcfg success");
  }
  return r.error;
}

void printVirtioVersion() {
  std::string disk(1, static_cast<char>(config::globalCfg.GuestSystemDisk));
  // No layout is at hand here, so the drive letter is checked separately.
  Error disk_error = utils::CheckForm("printVirtioVersion", ValueForm::kDriveLetter, disk);
  for (const char* file : {"viostor.sys", "netkvm.sys"}) {
    // A bad drive letter becomes the result for both files: no path is opened, and each file still
    // gets its error record.
    auto version = disk_error ? Result<utils::WinVersion>(disk_error)
                              : utils::GetFileVersion(disk + ":\\Windows\\System32\\drivers\\" + file);
    if (!version.ok()) {
      log::Errorf("GetFileVersion (%s) failed:%s", file, version.error().message().c_str());
      continue;
    }
    const utils::WinVersion& v = version.value();
    log::Infof("version of %s is %u.%u.%u.%u", file, v.Major, v.Minor, v.Patch, v.Build);
  }
}

}  // namespace brivel::plugin
