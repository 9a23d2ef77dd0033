// Plugin_Main_ConfigDisk: brings data disks online and formats new ones.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigDisk : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigDisk", kRuleMain, 0};
  explicit Plugin_Main_ConfigDisk(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Runs the disk script of the guest's variant (WMI on the "win7" family,
  // the storage cmdlets otherwise) with PowerShell: offline disks go online,
  // empty ones get a formatted primary partition with a drive letter, and
  // dynamic disks are imported. A failed diskpart inside the script does not
  // stop it; returns PowerShell's error.
  Error Execute() override;
};

}  // namespace brivel::plugin
