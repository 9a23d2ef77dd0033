// Plugin_IsoConfig_UpdateDriver: updates or rolls back the paravirtual drivers of the offline guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_UpdateDriver : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_UpdateDriver", kRuleIsoDriver, 2};
  explicit Plugin_IsoConfig_UpdateDriver(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
