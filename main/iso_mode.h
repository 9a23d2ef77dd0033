// ISO-mode calls: one process per step of an image import. Each call hands
// itself to the older agent copy when the guest needs one, installs the
// agent into the guest on the first call of the environment, then queues a
// boot-time plugin into the guest or runs an offline plugin now, and ends
// with an exit line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::app {

// What a call does once the IsoInit stage is behind it, decided from its
// arguments (program path first) alone.
struct IsoCall {
  enum class Kind {
    kNothing,       // no verb of this mode: success
    kInitialize,    // run the driver installation, exit with its result
    kQueue,         // queue a boot-time plugin, then the exit rule
    kRunThenQueue,  // run a plugin; when it succeeds queue another, exit rule
    kRunThenExit,   // run a plugin, exit rule on its result
    kRunAndReturn,  // run a plugin: exit failed on its failure, exit with its
                    // result line on success, else return
    kUnsupported,   // "unsupported command" through the exit rule
  };
  Kind kind = Kind::kNothing;
  std::string run_plugin;
  std::vector<std::string> run_params;
  std::string queue_plugin;
  std::vector<std::string> queue_params;
  // The assistant agent's old log goes before a password is queued.
  bool remove_assist_log = false;
};

// The call for `args`; cannot fail (an unknown command is kUnsupported).
IsoCall ResolveIsoCall(const std::vector<std::string>& args);

// The command words of "config", in table order.
std::vector<std::string_view> ConfigCommandWords();

// ISO-mode calls of one environment run one at a time: takes the agent
// lock of the environment's program directory (which exists from the
// start, unlike the guest's) and holds it until the process ends, so that
// guest detection, the IsoInit stage and the queueing of concurrent calls
// never meet. Waits up to kIsoCallWait of agent time for a holder, then
// ends the call with 32 and its exit line. A lock that cannot be made at
// all is logged and the call goes on without it.
void LockIsoCalls();
inline constexpr std::chrono::minutes kIsoCallWait{30};

// Outside ISO mode returns success at once. In ISO mode it ends the process
// with an exit line (an offline command's plugin that succeeded gives its
// own), except for the offline commands whose plugin succeeded without a
// result line: they return success.
Error RunInIsoMode(const std::vector<std::string>& args);

// When the guest needs the older agent copy: runs brivel_old.exe with the
// same arguments, points the guest's service at it and ends the process
// (failed with the start error's code when it cannot start). Otherwise
// returns.
void ForwardToOldBrivel(const std::vector<std::string>& args);

}  // namespace brivel::app
