// Plugin_IsoConfig_InstallDriver: installs the paravirtual drivers into the
// offline guest. Also the driver functions other plugins share: copying the
// virtio binaries, the fw_cfg driver, the version printout and the version
// test of one installed driver.
#pragma once

#include <string>
#include <string_view>

#include "plugin/framework/plugin.h"
#include "utils/winversion.h"

namespace brivel::plugin {

// The five virtio drivers, always examined in this order.
inline constexpr std::string_view virtioDrivers[] = {"viostor", "netkvm", "pvpanic", "vioser", "balloon"};

// The company name a driver build of the maker's own is signed with.
inline constexpr std::string_view kMakerSigner = "oltenco";

// Where one run finds the driver repository and the guest, built from
// values that reach commands and paths only after their form was checked.
class DriverLayout {
 public:
  // From the runtime configuration and the program directory. Fails, naming
  // `plugin` and the value, when the guest disk letter is not a letter,
  // DriverDir or Arch is not a folder name, or the program directory is not
  // a plain absolute path.
  static Result<DriverLayout> FromConfig(std::string_view plugin);

  const std::string& plugin() const { return plugin_; }
  char disk() const { return disk_; }
  // "c:\" style image root for DISM's /image: option.
  std::string ImageRoot() const;
  // The program directory joined with `package`, DriverDir and Arch by "/".
  std::string PackageDir(std::string_view package) const;
  // The program directory joined with `name`.
  std::string ProgramFile(std::string_view name) const;
  // "<d>:\Windows\System32\drivers".
  std::string DriversDir() const;
  // "<d>:\Windows\System32\drivers\<file>".
  std::string GuestDriver(std::string_view file) const;
  // "<d>:" followed by `rest` (which starts with a backslash).
  std::string GuestPath(std::string_view rest) const;

  const std::string& DriverDir() const { return driver_dir_; }
  const std::string& Arch() const { return arch_; }

 private:
  std::string plugin_;
  char disk_ = 'c';
  std::string program_dir_;
  std::string driver_dir_;
  std::string arch_;
};

class Plugin_IsoConfig_InstallDriver : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_InstallDriver", kRuleIsoDriver, 4};
  explicit Plugin_IsoConfig_InstallDriver(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Skips guests of 2003 and 2008; on a hypervisor that is not KVM writes
  // "retry_with_old_brivel" and fails; otherwise installs the utility
  // driver and the virtio package. Returns the installation's error.
  Error Execute() override;

  // Copies the package's binaries (not for "qet") and adds its drivers with
  // DISM, unless the guest already has them or a build of the maker's own
  // and the run is not forced. Returns the copy's or DISM's error.
  Error dismInstallDriver(const DriverLayout& layout, const std::string& platform, bool forceInstall);
};

// Copies the .sys files of the current (kvm) or previous (kvm_pre) virtio
// package into the guest's drivers directory. Returns the first copy error.
Error injectFiles(const DriverLayout& layout, bool pre);

// Whether the guest's virtio drivers are to be replaced by a package whose
// viostor.sys has `IsoDriverVersion`: not when one is a customised build,
// not when all five equal that version.
bool isVirtioNeedInstall(const DriverLayout& layout, const utils::WinVersion& IsoDriverVersion);
bool existCustomizedDriver(const DriverLayout& layout);
// A build between 59000 and 100999 signed by the maker.
bool isCustomizedDriver(const DriverLayout& layout, std::string_view DriverName);
// Whether signtool's chain of the guest's DriverName.sys names the maker;
// false when the tool is missing or fails.
bool hasSign(const DriverLayout& layout, std::string_view DriverName);
bool isVmHasSameDriver(const DriverLayout& layout, const utils::WinVersion& IsoDriverVersion);
// Whether the guest's DriverName.sys has exactly `IsoDriverVersion` (an
// unreadable file counts as 0.0.0.0).
bool hasSameDriver(const DriverLayout& layout, std::string_view DriverName,
                   const utils::WinVersion& IsoDriverVersion);

// Installs ZorWinUtilDrv as a boot-time service of a win10 amd64 guest and
// copies its file when it differs. True when the file was copied. A
// registration that did not reach the hive (mount, write or unmount failed)
// is the error; a failed copy is logged and gives false.
Result<bool> installZorWinUtilDrv(const DriverLayout& layout);

// Adds the fw_cfg driver package to the image with DISM. Returns DISM's
// error.
Error dismInstallFwcfg(const DriverLayout& layout);

// Logs the versions of the guest's viostor.sys and netkvm.sys (in main mode
// the running system's), or an error record for each unreadable one.
void printVirtioVersion();

}  // namespace brivel::plugin
