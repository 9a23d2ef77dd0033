// Plugin_Main_CloudinitUserData: runs the user-data scripts of the instance.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_CloudinitUserData : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_CloudinitUserData", kRuleMain, 0};
  explicit Plugin_Main_CloudinitUserData(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
