// Plugin_IsoConfig_Pagefile: sets the page file of the offline guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_Pagefile : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_Pagefile", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_Pagefile(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Makes the page file system-managed in the guest's SYSTEM hive. Returns the
  // error of mounting, opening the control set or the key, or writing.
  Error Execute() override;
};

}  // namespace brivel::plugin
