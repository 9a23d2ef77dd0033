#include "plugin/boot/plugin_main_cloudinit_user_data.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "plugin/framework/instance_dir.h"
#include "plugin/framework/plugin_list.h"
#include "utils/execute_script.h"
#include "utils/wait_group.h"

namespace brivel::plugin {
namespace {

constexpr std::chrono::seconds kWait{5};
constexpr char kInnerError[] = "inner error happens";

// Tried in this order; the file names are the agent's own, never taken
// from the data.
constexpr struct {
  std::string_view marker;
  UserDataKind kind;
} kMarkers[] = {
    {"[powershell]", {true, "userdata\\script.ps1", 12}},
    {"#powershell", {true, "userdata\\script.ps1", 11}},
    {"[bat]", {false, "userdata\\script.bat", 5}},
    {"::bat", {false, "userdata\\script.bat", 0}},
};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The user data runs at most once per instance: a record in the instance
// directory says "started" before the script starts and "finished" once it
// ended. A script that restarts the machine ends the agent with it, before
// anything else of the boot is written.
constexpr std::string_view kRunRecord = "USERDATA_RUN";
constexpr std::string_view kStarted = "started";
constexpr std::string_view kFinished = "finished";

Result<std::string> RunRecordPath() {
  auto dir = InstanceDir();
  if (!dir.ok()) return dir.error();
  return (platform::WinPath(dir.value()) / kRunRecord).str();
}

Error WriteRunRecord(const std::string& path, std::string_view state) {
  const std::string dir = path.substr(0, path.find_last_of('\\'));
  // The instance directory also keeps failure records, which can carry a
  // password; a failure to create it shows at the write.
  if (!platform::IsDirectory(dir)) Discard(platform::CreateDirectories(dir, /*owner_only=*/true));
  return platform::ReplaceFile(path, state, /*owner_only=*/true);
}

// Whether an earlier boot started the user data; logs what it found. A
// record that cannot be read counts as started: running the data again on
// a guess could do twice what it did once.
bool StartedBefore(const std::string& path) {
  if (!platform::Exists(path)) return false;
  auto text = platform::ReadFile(path);
  if (text.ok() && text.value() == kFinished) {
    log::Info("the user data of this instance ran at an earlier boot (" + path + "), it is not run again");
    return true;
  }
  const std::string why = text.ok() ? "it started at an earlier boot and did not finish: the machine restarted "
                                      "or the agent ended while it ran"
                                    : "its record cannot be read: " + text.error().message();
  log::Errorf("user data not run again: %s (%s)", why.c_str(), path.c_str());
  return true;
}

// What the starter and the task share. The task sets it once and never
// waits on it, so it ends whether or not anyone still listens.
struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error error;

  void Signal(Error err) {
    {
      std::lock_guard lock(mu);
      error = std::move(err);
      Discard(error);  // logged by the task; read only by a starter still waiting
      done = true;
    }
    cv.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [this] { return done; });
  }
};

// Starts the script in a detached task, counted in WaitGroup before it
// starts and uncounted when its outcome is logged.
void StartScript(bool powershell, const std::string& path, const std::string& record,
                 std::shared_ptr<Completion> completion) {
  utils::WaitGroup().Add();
  std::thread([powershell, path, record, completion] {
    utils::CommandResult r = utils::ExecuteScript(powershell, path);
    log::Infof("userdata stdout:%s stderr:%s err:%s", r.std_out.c_str(), r.std_err.c_str(),
               r.error.message().c_str());
    if (Error err = WriteRunRecord(record, kFinished))
      log::Errorf("write %s failed %s", record.c_str(), err.message().c_str());
    utils::WaitGroup().Done();
    completion->Signal(r.error);
  }).detach();
}

}  // namespace

std::optional<UserDataKind> UserDataKindOf(std::string_view data) {
  for (const auto& m : kMarkers)
    if (StartsWithIgnoringCase(data, m.marker)) return m.kind;
  return std::nullopt;
}

Error runUserData(const std::string& data) {
  if (data.empty()) return {};
  auto kind = UserDataKindOf(data);
  if (!kind) return Error::Text("invalid userdata");

  auto record = RunRecordPath();
  if (!record.ok()) {
    log::Errorf("user data not run: %s", record.error().message().c_str());
    return Error::Text(kInnerError);
  }
  if (StartedBefore(record.value())) return {};

  const std::string path = ProgramPath(kind->file);
  const std::string dir = path.substr(0, path.find_last_of('\\'));
  if (Error err = platform::CreateDirectories(dir)) {
    log::Errorf("mkdir %s failed, err:%s", dir.c_str(), err.message().c_str());
    return Error::Text(kInnerError);
  }
  if (Error err = platform::ReplaceFile(path, std::string_view(data).substr(kind->marker_size))) {
    log::Errorf("WriteFile %s failed, err:%s", path.c_str(), err.message().c_str());
    return Error::Text(kInnerError);
  }

  if (Error err = WriteRunRecord(record.value(), kStarted)) {
    log::Errorf("user data not started: its start cannot be recorded in %s: %s", record.value().c_str(),
                err.message().c_str());
    return Error::Text(kInnerError);
  }
  auto completion = std::make_shared<Completion>();
  StartScript(kind->powershell, path, record.value(), completion);
  if (!completion->WaitFor(platform::ScaleWait(kWait)))
    log::Info("script executing exceed 5s, execute the remaining tasks asynchronously");
  return {};
}

Error Plugin_Main_CloudinitUserData::Execute() {
  if (!record().Params || record().Params->size() < 2)
    return Error::Text(std::string(kKind.name) + " has no user data: the record needs the parameters userdata and the data");
  return runUserData((*record().Params)[1]);
}

}  // namespace brivel::plugin
