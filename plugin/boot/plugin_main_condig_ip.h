// Plugin_Main_CondigIP: sets the addresses of a network adapter.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_CondigIP : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_CondigIP", kRuleMain, 6};
  explicit Plugin_Main_CondigIP(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // The forms of its values; Execute applies it first.
  Error CheckValues() const override;
  // Adds the address, mask and gateway to the adapter with the given MAC and
  // opens its weak host model. Fails, running nothing, when a value is
  // not of its form; otherwise returns the error of PowerShell. A MAC that matches no adapter changes nothing.
  Error Execute() override;
};

}  // namespace brivel::plugin
