// Plugin_Main_Chpwd: sets the password of a local account.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_Chpwd : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_Chpwd", kRuleMain, 3};
  explicit Plugin_Main_Chpwd(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
