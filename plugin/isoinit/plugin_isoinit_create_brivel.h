// Plugin_IsoInit_CreateBrivel: registers the agent's service in the guest's offline SYSTEM hive.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_CreateBrivel : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_CreateBrivel", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_CreateBrivel(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Registers the agent as the guest's automatic service "brivel" running
  // the copied brivel.exe. Returns the mount or registration error.
  Error Execute() override;
};

}  // namespace brivel::plugin
