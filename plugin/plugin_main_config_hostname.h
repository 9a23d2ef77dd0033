// Plugin_Main_ConfigHostname: gives the running guest its host name.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigHostname : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigHostname", kRuleMain, 2};
  explicit Plugin_Main_ConfigHostname(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
