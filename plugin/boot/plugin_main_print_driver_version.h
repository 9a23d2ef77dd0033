// Plugin_Main_PrintDriverVersion: logs the versions of the paravirtual drivers.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_PrintDriverVersion : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_PrintDriverVersion", kRuleMain, 0};
  explicit Plugin_Main_PrintDriverVersion(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Logs the versions of the installed paravirtual drivers (printVirtioVersion)
  // and succeeds; a version that cannot be read is logged as an error.
  Error Execute() override;
};

}  // namespace brivel::plugin
