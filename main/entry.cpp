#include "main/entry.h"

#include "config/config.h"
#include "log/brivellog.h"
#include "main/exit.h"
#include "main/iso_mode.h"
#include "main/last_resort.h"
#include "main/main_mode.h"
#include "main/service_mode.h"
#include "main/version.h"
#include "other/check_iso.h"
#include "platform/process.h"

namespace brivel::app {

std::string ParameterRecord(const std::vector<std::string>& args) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  if (joined.find("passwd") != std::string::npos) return std::string("parameter:") + kMaskedCommandLine;
  return "parameter:" + joined;
}

int GuardedMain(const std::vector<std::string>& args) {
  int code = 0;
  const int failed = RunGuarded("brivel", [&] { code = Main(args); });
  if (failed == 0) return code;
  if (other::IsIsoMode()) Exit(failed, "failed");
  return failed;
}

int Main(const std::vector<std::string>& args) {
  log::Info(std::string("brivel started, Version:") + Version + ",GitHash:" + GitHash);
  log::Info(ParameterRecord(args));
  if (args.size() < 2) {
    log::Error("invalid parameter");
    return 0;
  }
  // Before guest detection, which mounts the guest's hive under one
  // machine-wide name that a concurrent call would find taken.
  if (other::IsIsoMode()) LockIsoCalls();
  if (auto err = config::LoadConfig()) {
    // An ISO call knows nothing to do without its guest: it ends with the
    // error's code and no exit line.
    if (config::globalCfg.IsIsoMode) platform::ExitProcess(GetErrorCode(err));
    log::Error("LoadConfig error: " + err.message());
    return 0;
  }
  // In ISO mode this ends the process, except for the offline commands that
  // succeeded without a result line: what returns is success.
  Discard(RunInIsoMode(args));
  const std::string& mode = args[1];
  if (mode == "service") RunServiceBranch();
  if (mode == "brivel") return RunBootBranch();
  return 0;
}

}  // namespace brivel::app
