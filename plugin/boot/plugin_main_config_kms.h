// Plugin_Main_ConfigKms: sets the activation server and activates Windows.
#pragma once

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_ConfigKms : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_ConfigKms", kRuleMain, 2};
  explicit Plugin_Main_ConfigKms(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // The forms of its values; Execute applies it first.
  Error CheckValues() const override;
  // Sets the KMS server of Params[1] (host[:port]) and asks for activation,
  // up to 3 times, 1 second after each failure. Returns the form error of
  // the value (nothing runs) or the error of the last activation; a failed
  // server setting alone does not fail it.
  Error Execute() override;
};

}  // namespace brivel::plugin
