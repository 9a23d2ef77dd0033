// Plugin_Main_InstallCert: adds the agent's certificate to the trusted publishers.
#pragma once

#include "plugin/plugin.h"

namespace brivel::plugin {

class Plugin_Main_InstallCert : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_InstallCert", kRuleMain, 0};
  explicit Plugin_Main_InstallCert(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Not part of this build yet: always fails, saying so.
  Error Execute() override;
};

}  // namespace brivel::plugin
