// Plugin_Main_LaunchAssist: installs the assistant agent.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_LaunchAssist : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_LaunchAssist", kRuleMain, 0};
  explicit Plugin_Main_LaunchAssist(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Runs install.bat of the version named by [assist] version in
  // assist\config.ini beside the program directory
  // (<base>\assist\<version>\install.bat; without a version
  // <base>\assist\install.bat) through cmd. Returns the load error of
  // config.ini after the plugin's name; fails, running nothing, when the
  // version is not a folder name or the installer path not a plain path;
  // otherwise returns the error of cmd.
  Error Execute() override;
};

}  // namespace brivel::plugin
