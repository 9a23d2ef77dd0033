// Plugin_IsoInit_RenameOldFile: moves old activation scripts out of the way.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoInit_RenameOldFile : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoInit_RenameOldFile", kRuleIsoInit, 0};
  explicit Plugin_IsoInit_RenameOldFile(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Moves each file of the guest's root whose name holds "activation.bat" to
  // that name + ".old"; every move is logged. Fails only for a guest disk
  // letter that is not one.
  Error Execute() override;
};

}  // namespace brivel::plugin
