// Plugin_IsoInit_RenameOldFile: moves old activation scripts out of the way.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_RenameOldFile : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_RenameOldFile", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_RenameOldFile(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
