// Plugin_IsoConfig_UpdateDriver: updates or rolls back the paravirtual
// drivers of the offline guest, and returns NVMe to the Windows in-box
// driver.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/framework/plugin.h"
#include "plugin/isoconfig/plugin_isoconfig_install_driver.h"

namespace brivel::plugin {

class Plugin_IsoConfig_UpdateDriver : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_UpdateDriver", kRuleIsoDriver, 2};
  explicit Plugin_IsoConfig_UpdateDriver(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Runs the operations of the Base64 JSON request in Params[1]; on success
  // its result line is "success " + the result JSON. Fails with the error of
  // a bad request, of a value out of form, of the in-box package lookup, or
  // of the first failing step.
  Error Execute() override;
};

// The build number (fourth part) of `name` in the previous package (1), the
// current package (2) or the guest's drivers directory (any other
// location), of the virtio or the NVMe family. 0 when unreadable.
uint32_t getDriverVersion(const DriverLayout& layout, int location, std::string_view name, bool bvirtio);

// Whether the guest's netkvm.sys or viostor.sys build differs from the
// kvm package's.
bool needUpdateVirtio(const DriverLayout& layout);
// Whether the guest's zornvme.sys build differs from the nvme package's, or
// the package has none.
bool needUpdateNvme(const DriverLayout& layout);

// Operation codes of installDriver.
inline constexpr int kUpdateVirtio = 1;
inline constexpr int kUpdateNvme = 2;
inline constexpr int kUpdateBoth = 3;
inline constexpr int kRollBackVirtio = 4;
inline constexpr int kRollBackNvme = 5;
inline constexpr int kRollBackBoth = 6;
inline constexpr int kInstallFromPath = 7;

// Copies the virtio binaries for the codes that need them, then adds the
// packages of `updateType` (or the directory `sysPath` for 7) with DISM.
// Returns the copy's or DISM's error; an unknown code or a `sysPath` out of
// form fails before anything runs.
Error installDriver(const DriverLayout& layout, int updateType, const std::string& sysPath);

// Deletes the stornvme and AWSNVMe instances of the NVMe controller from
// the offline hive. A guest without the controller's key has nothing to
// clean (success). Returns the error of mounting, reading or unmounting the
// hive, or the first failed deletion (each logged).
Error cleanInboxNvme(const DriverLayout& layout);

// Whether the guest has zornvme.sys and an instance of the NVMe controller
// bound to ZorNVMe. Returns the registry error when the hive cannot be read.
Result<bool> isZornvmeInstalled(const DriverLayout& layout);

// The guest's DriverStore folder of the active in-box NVMe package. Returns
// the registry error, or the form error when the folder named there is not
// a plain folder name.
Result<std::string> findInboxNvmePath(const DriverLayout& layout);

// Removes from the image every third-party package whose original INF name
// is one of `driverInfs`. Returns DISM's error, the listing's parse error,
// or success when there is nothing to remove.
Error cleanDrivers(const DriverLayout& layout, const std::vector<std::string>& driverInfs);

// Sets Services\stornvme\StartOverride "0" = 0 in the offline hive, so the
// in-box driver starts at boot. Returns the registry error.
Error setStornvmeStartOverride(const DriverLayout& layout);

}  // namespace brivel::plugin
