// Plugin_IsoInit_RemoveOldApp: removes registry traces of older guest agents.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_RemoveOldApp : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_RemoveOldApp", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_RemoveOldApp(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Empties xenpci's hide_devices and deletes every service key whose name
  // holds "ZorvikService" or "ShutdownMon" in the guest's SYSTEM hive.
  // Returns the error of mounting the hive, opening the control set or
  // "services", or listing its subkeys; failed deletions are only logged.
  Error Execute() override;
};

}  // namespace brivel::plugin
