// Plugin_Main_CloudinitNodisk: runs the cloud-init flow without the disk steps.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_CloudinitNodisk : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_CloudinitNodisk", kRuleMain, 0};
  explicit Plugin_Main_CloudinitNodisk(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // The cloud-init run with the DHCP reset and without the disk steps.
  // Returns its error ("metaserver is not available" without the service).
  Error Execute() override;
};

}  // namespace brivel::plugin
