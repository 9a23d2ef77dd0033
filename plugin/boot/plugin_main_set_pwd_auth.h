// Plugin_Main_SetPwdAuth: accepts the password-authentication switch and changes nothing.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_SetPwdAuth : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_SetPwdAuth", kRuleMain, 0};
  explicit Plugin_Main_SetPwdAuth(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Accepts the record and changes nothing: always succeeds.
  Error Execute() override;
};

}  // namespace brivel::plugin
