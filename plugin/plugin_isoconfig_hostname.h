// Plugin_IsoConfig_Hostname: sets the host name of the offline guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_Hostname : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_Hostname", kRuleIsoConfig, 2};
  explicit Plugin_IsoConfig_Hostname(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
