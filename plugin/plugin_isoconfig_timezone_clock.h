// Plugin_IsoConfig_TimezoneClock: sets the time zone and hardware clock of the offline guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_TimezoneClock : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_TimezoneClock", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_TimezoneClock(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
