// Plugin_Main_Cloudinit: runs the cloud-init flow inside the guest.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_Cloudinit : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_Cloudinit", kRuleMain, 0};
  explicit Plugin_Main_Cloudinit(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
