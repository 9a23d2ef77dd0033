// Plugin_Main_FixSecurity: removes the Users group's access to the agent's data.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_FixSecurity : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_FixSecurity", kRuleMain, 0};
  explicit Plugin_Main_FixSecurity(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Removes Users from the access list of c:\ProgramData\zorvik and every
  // file below it with cacls through cmd. Returns the error of cmd.
  Error Execute() override;
};

}  // namespace brivel::plugin
