/*
 * Builds a result line from the runtime configuration. Where standard support is set, it first
 * adds the fw_cfg driver to the offline image and only then removes the marker file that holds
 * cloud-init back; a failed driver installation returns before the marker is touched or a result
 * line is set.
 */
#include "plugin/isoconfig/plugin_isoconfig_detect_os_version.h"

#include "config/config.h"
#include "config/paths.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "plugin/isoconfig/plugin_isoconfig_install_driver.h"

namespace brivel::plugin {
Error Plugin_IsoConfig_DetectOSVersion::Execute() {
  const config::RuntimeConfig& cfg = config::globalCfg;
  std::string message = "success:";
  if (cfg.SupportStandard) {
    message += "support_standardized:";
    auto layout = DriverLayout::FromConfig(kKind.name);
    if (!layout.ok()) return layout.error();
    if (Error err = dismInstallFwcfg(layout.value())) return err;
    std::string marker =
        layout.value().GuestPath((platform::WinPath(config::kDataDir) / config::kNoCloudinitMarker).str());
    if (platform::IsFile(marker)) {
      log::Info("DetectOSVersion remove DONOT_RUN_CLOUDINIT_AFTER_REBOOT");
      // A marker that cannot be removed is only logged; the plugin still reports success.
      if (Error err = platform::RemoveFile(marker))
        log::Errorf("BRIVEL_REPORT_ERROR:%s err:%s", "Remove", err.message().c_str());
    }
  } else {
    message += "not_support_standardized:";
  }
  SetResultLine(message + cfg.ProductName);
  return Error();
}

}  // namespace brivel::plugin
