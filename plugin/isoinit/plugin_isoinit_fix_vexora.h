// Plugin_IsoInit_FixVexora: puts the fixed update files of the host security agent in place.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_FixVexora : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_FixVexora", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_FixVexora(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Copies each update file present in the data directory over the security
  // agent's copy and makes that writable. Returns the first copy error (the
  // agent's folder is never created); a missing source is skipped.
  Error Execute() override;
};

}  // namespace brivel::plugin
