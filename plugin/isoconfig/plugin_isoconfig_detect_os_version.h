// Plugin_IsoConfig_DetectOSVersion: reports whether the offline guest's release is supported.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_DetectOSVersion : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_DetectOSVersion", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_DetectOSVersion(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // On a guest with standardisation support installs the fw_cfg driver and
  // removes the cloud-init suppression marker. Its result line is "success:"
  // + support word + product name; it fails only with the error of the
  // fw_cfg installation (or of a value out of form).
  Error Execute() override;
};

}  // namespace brivel::plugin
