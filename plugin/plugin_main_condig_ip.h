// Plugin_Main_CondigIP: sets the addresses of a network adapter.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_CondigIP : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_CondigIP", kRuleMain, 6};
  explicit Plugin_Main_CondigIP(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
