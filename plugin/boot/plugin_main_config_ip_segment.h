// Plugin_Main_ConfigIpSegment: accepts an address-segment record and changes nothing.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigIpSegment : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigIpSegment", kRuleMain, 0};
  explicit Plugin_Main_ConfigIpSegment(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Succeeds at once: the record is accepted and nothing changes.
  Error Execute() override;
};

}  // namespace brivel::plugin
