/*
 * Checks the server list, rewrites it as a w32tm peer list and runs that command until it succeeds
 * or the attempts are used up. Only the last run's output is logged.
 */
#include "plugin/boot/plugin_main_config_ntp.h"

#include <chrono>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::seconds kRetryWait{3};

// "a,b" -> "a,0x9 b,0x9": every piece, empty ones included, becomes a peer
// with the client-mode flags the time service expects.
std::string PeerList(const std::string& servers) {
  std::string peers;
  size_t start = 0;
  while (true) {
    size_t comma = servers.find(',', start);
    // For the last piece comma is npos, so the count is larger than the rest and substr stops at
    // the text's end. With "a,b" the second round has start 2 and appends "b,0x9".
    peers += servers.substr(start, comma - start) + ",0x9";
    if (comma == std::string::npos) return peers;
    peers += ' ';
    start = comma + 1;
  }
}

}  // namespace

Error Plugin_Main_ConfigNtp::CheckValues() const {
  return utils::CheckForm(kKind.name, utils::ValueForm::kHostList, (*record().Params)[1]);
}

Error Plugin_Main_ConfigNtp::Execute() {
  if (Error err = CheckValues()) return err;
  const std::string& servers = (*record().Params)[1];

  const std::string peers = PeerList(servers);
  log::Infof("After convert, the ntp peers are %s ", peers.c_str());
  // The quotes keep the blank-separated peers together as one argument.
  const std::string command = "w32tm /config /manualpeerlist:\"" + peers + "\" /syncfromflags:manual /update";

  utils::CommandResult r;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    r = utils::ExecuteScript(false, command);
    if (!r.error) break;
    // The wait also follows the last failure, so three failed runs add 9 seconds.
    platform::Sleep(kRetryWait);
  }
  log::Infof("stdout:%s stderr:%s err:%s", r.std_out.c_str(), r.std_err.c_str(), r.error.message().c_str());
  return r.error;
}

}  // namespace brivel::plugin
