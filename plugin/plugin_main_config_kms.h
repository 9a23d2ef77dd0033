// Plugin_Main_ConfigKms: sets the activation server and activates Windows.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigKms : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigKms", kRuleMain, 2};
  explicit Plugin_Main_ConfigKms(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
