// Plugin_Main_ConfigDNS: sets the DNS servers of a network adapter.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigDNS : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigDNS", kRuleMain, 4};
  explicit Plugin_Main_ConfigDNS(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // The forms of its values; Execute applies it first.
  Error CheckValues() const override;
  // Sets the two DNS servers of the adapter with the given MAC. Fails,
  // running nothing, when a value is not of its form; otherwise returns the
  // error of PowerShell.
  Error Execute() override;
};

}  // namespace brivel::plugin
