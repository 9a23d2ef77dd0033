// Plugin_IsoConfig_DetectOSVersion: reports whether the offline guest's release is supported.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_DetectOSVersion : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_DetectOSVersion", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_DetectOSVersion(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
