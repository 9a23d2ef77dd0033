// Plugin_Main_ConfigNtp: sets the time servers of the guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigNtp : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigNtp", kRuleMain, 2};
  explicit Plugin_Main_ConfigNtp(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // The forms of its values; Execute applies it first.
  Error CheckValues() const override;
  // Sets the time service's peers to the servers of Params[1] ("a,b"):
  // up to 3 runs of w32tm through cmd.exe, 3 seconds after each failure.
  // Returns the form error of the value (nothing runs) or the error of the
  // last run.
  Error Execute() override;
};

}  // namespace brivel::plugin
