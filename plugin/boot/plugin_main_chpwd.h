// Plugin_Main_Chpwd: sets the password of a local account.
#pragma once

#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_clean.h"

namespace brivel::plugin {

class Plugin_Main_Chpwd : public PluginBase {
 public:
  static constexpr PluginKind kKind{kPasswordRecordName, kRuleMain, 3};
  explicit Plugin_Main_Chpwd(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // The account name's form and the password as below; error 87.
  Error CheckValues() const override;
  // Sets the password of account Params[1] to the Base64 text Params[2]
  // (blanks read as "+") through the account API: up to 10 attempts, 2
  // seconds after each failure. Fails with a report line and changes
  // nothing when the name or the password is refused (87: not retried);
  // otherwise returns the error of the last attempt. The password reaches
  // no log and no command line.
  Error Execute() override;
};

}  // namespace brivel::plugin
