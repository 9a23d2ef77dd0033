// Plugin_Main_ConfigDisk: brings data disks online and formats new ones.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigDisk : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigDisk", kRuleMain, 0};
  explicit Plugin_Main_ConfigDisk(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
