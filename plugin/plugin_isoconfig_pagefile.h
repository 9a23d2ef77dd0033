// Plugin_IsoConfig_Pagefile: sets the page file of the offline guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_Pagefile : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_Pagefile", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_Pagefile(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
