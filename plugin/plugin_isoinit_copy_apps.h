// Plugin_IsoInit_CopyApps: copies the agent's files into the program directory of the guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_CopyApps : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_CopyApps", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_CopyApps(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
