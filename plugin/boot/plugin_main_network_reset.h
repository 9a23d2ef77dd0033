// Plugin_Main_NetworkReset: accepts a network-reset record and changes nothing.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_NetworkReset : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_NetworkReset", kRuleMain, 0};
  explicit Plugin_Main_NetworkReset(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Succeeds at once: the record is accepted and nothing changes.
  Error Execute() override;
};

}  // namespace brivel::plugin
