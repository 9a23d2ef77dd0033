// Plugin_Main_Cloudinit: runs the cloud-init flow inside the guest.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_Cloudinit : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_Cloudinit", kRuleMain, 0};
  explicit Plugin_Main_Cloudinit(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // The whole cloud-init run, data disks and DHCP reset included. Returns
  // its error ("metaserver is not available" without the service).
  Error Execute() override;
};

}  // namespace brivel::plugin
