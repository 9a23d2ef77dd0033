// Plugin_Main_CloudinitUserData: runs the user-data script of the instance.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_Main_CloudinitUserData : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_Main_CloudinitUserData", kRuleMain, 0};
  explicit Plugin_Main_CloudinitUserData(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Runs the user data Params[1] with runUserData and returns its result;
  // fails without running anything when the record has no Params[1].
  Error Execute() override;
};

// The kind of a user-data text, told by the marker at its first byte
// (letter case ignored), and the script file it is written to.
struct UserDataKind {
  bool powershell = false;
  std::string_view file;  // below the program directory
  size_t marker_size = 0;  // bytes removed from the text's start
};
// nullopt for a text without a known marker.
std::optional<UserDataKind> UserDataKindOf(std::string_view data);

// Writes the user data (without its marker) to its script file in the
// program directory's "userdata" folder and runs it in a background task
// counted in the process's WaitGroup, at most once per instance: the record
// USERDATA_RUN of the instance directory says "started" (written before the
// script starts; a failed write starts nothing and fails with "inner error
// happens") and "finished". Data whose record exists is not run again and
// succeeds, with an error record when the run it names did not finish or
// the record cannot be read. Returns when the script has ended or
// after 5 seconds, whichever is first; the script's own outcome is only
// logged. Empty data: success, nothing runs. Fails with "invalid userdata"
// for an unknown marker and "inner error happens" when the file cannot be
// written.
Error runUserData(const std::string& data);

}  // namespace brivel::plugin
