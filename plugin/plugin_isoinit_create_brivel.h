// Plugin_IsoInit_CreateBrivel: registers the agent's service in the guest's offline SYSTEM hive.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_CreateBrivel : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_CreateBrivel", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_CreateBrivel(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
