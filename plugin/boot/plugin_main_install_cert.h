// Plugin_Main_InstallCert: adds the agent's certificate to the trusted publishers.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_InstallCert : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_InstallCert", kRuleMain, 0};
  explicit Plugin_Main_InstallCert(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Adds zorvik.cer of the program directory to the TrustedPublisher store
  // with certutil through cmd. Fails, running nothing, when the program
  // directory is not a plain path; otherwise returns the error of cmd.
  Error Execute() override;
};

}  // namespace brivel::plugin
