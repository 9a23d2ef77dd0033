// Plugin_Main_ConfigHostname: gives the running guest its host name.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigHostname : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigHostname", kRuleMain, 2};
  explicit Plugin_Main_ConfigHostname(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Writes Params[1] (cut to 15 bytes, with a report line) as the computer
  // and host name for the next boot, into each of the three keys that can
  // be opened. A name equal to the current one writes nothing and withdraws
  // the reboot request. Fails with "hostName is empty", the form error of a
  // name that is not a computer name (nothing written), or the first failed
  // registry write.
  Error Execute() override;
};

}  // namespace brivel::plugin
