// Plugin_IsoConfig_DetectOSVersion: reports whether the offline guest's release is supported.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_DetectOSVersion : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_DetectOSVersion", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_DetectOSVersion(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // On a guest with standardisation support installs the fw_cfg driver and
  // removes the cloud-init suppression marker. Ends the process with
  // "0:success:" + support word + product name; returns only the error of
  // the fw_cfg installation (or of a value out of form), printing nothing.
  Error Execute() override;
};

}  // namespace brivel::plugin
