// Plugin_IsoConfig_Hostname: sets the host name of the offline guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_Hostname : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_Hostname", kRuleIsoConfig, 2};
  explicit Plugin_IsoConfig_Hostname(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Params[1], cut to 15 bytes, must be a computer name (letters, digits,
  // hyphens, not digits only); otherwise the plugin fails before anything is
  // read or written. On an image that finished setup (State.ini ImageState
  // IMAGE_STATE_COMPLETE) writes the name into the offline SYSTEM hive;
  // otherwise fills the empty ComputerName elements of unattend.xml. Returns
  // the error of the step that failed, prefixed as the agent reports it.
  Error Execute() override;
};

}  // namespace brivel::plugin
