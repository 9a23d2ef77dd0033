// Plugin_Main_ConfigRoute: adds a persistent route.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigRoute : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigRoute", kRuleMain, 4};
  explicit Plugin_Main_ConfigRoute(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // The forms of its values; Execute applies it first.
  Error CheckValues() const override;
  // Replaces the persistent route to the destination, its mask made from
  // the prefix length (a text that is no number counts as 0). Fails, running
  // nothing, when the destination or gateway is not of its form; otherwise
  // returns the error of PowerShell.
  Error Execute() override;
};

}  // namespace brivel::plugin
