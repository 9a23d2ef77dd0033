// Plugin_Main_ConfigWsus: sets the update server of the guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigWsus : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigWsus", kRuleMain, 2};
  explicit Plugin_Main_ConfigWsus(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Points the update policy at the server of Params[1], stored as given,
  // in the 64-bit registry view. The policy keys are not created: returns
  // the error of opening either of them (the values of the first stay
  // written when only the second is missing).
  Error Execute() override;
};

}  // namespace brivel::plugin
