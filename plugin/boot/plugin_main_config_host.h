// Plugin_Main_ConfigHost: accepts a host record and changes nothing.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigHost : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigHost", kRuleMain, 0};
  explicit Plugin_Main_ConfigHost(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Succeeds at once.
  Error Execute() override;
};

}  // namespace brivel::plugin
