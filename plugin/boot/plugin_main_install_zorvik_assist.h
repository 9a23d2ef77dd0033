// Plugin_Main_InstallZorvikAssist: accepts the assistant installation record and changes nothing.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_InstallZorvikAssist : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_InstallZorvikAssist", kRuleMain, 0};
  explicit Plugin_Main_InstallZorvikAssist(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Succeeds at once.
  Error Execute() override;
};

}  // namespace brivel::plugin
