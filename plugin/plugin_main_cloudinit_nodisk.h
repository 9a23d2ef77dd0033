// Plugin_Main_CloudinitNodisk: runs the cloud-init flow without the disk steps.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_CloudinitNodisk : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_CloudinitNodisk", kRuleMain, 0};
  explicit Plugin_Main_CloudinitNodisk(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
