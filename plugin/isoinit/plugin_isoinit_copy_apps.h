// Plugin_IsoInit_CopyApps: copies the agent's files into the program directory of the guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_CopyApps : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_CopyApps", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_CopyApps(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Copies the ISO's tree into the guest's ProgramData\zorvik, keeping the
  // guest's executables unless the ISO's agent is newer. Returns the copy's
  // first error (reported on the serial console too).
  Error Execute() override;
};

}  // namespace brivel::plugin
