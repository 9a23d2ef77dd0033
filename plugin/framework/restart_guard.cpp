#include "plugin/framework/restart_guard.h"

#include <charconv>
#include <string>

#include "log/brivellog.h"
#include "platform/files.h"
#include "plugin/framework/instance_dir.h"
#include "plugin/framework/plugin_list.h"
#include "utils/execute_script.h"

namespace brivel::plugin {
namespace {

// The file holds a few digits and an instance id; anything longer is not ours.
constexpr size_t kMaxCountBytes = 16 + 1 + kMaxInstanceIdChars;

std::string CountPath() { return ProgramPath(kRestartCountFile); }

// The count belongs to the instance whose boots it counted: an image
// captured, or a disk imported, from a machine at the limit must not hold
// back a new instance's restarts.
std::string CountText(int count) {
  auto id = CurrentInstanceId();
  return std::to_string(count) + (id.ok() ? " " + id.value() : std::string());
}

// A missing file is no restart yet; a file that does not read as a count
// counts as the limit, so damage never opens the way to a loop. A count
// without an instance (an older agent's) counts for the running one.
int ReadCount() {
  const std::string path = CountPath();
  if (!platform::IsFile(path)) return 0;
  auto file = platform::File::Open(path, platform::OpenMode::kRead);
  if (!file.ok()) return kMaxRestartsInARow;
  char buffer[kMaxCountBytes + 1];
  auto n = file.value().Read(buffer, sizeof buffer);
  if (!n.ok() || n.value() == 0 || n.value() > kMaxCountBytes) return kMaxRestartsInARow;
  const std::string_view text(buffer, n.value());
  const size_t blank = text.find(' ');
  const std::string_view digits = text.substr(0, blank);
  int count = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (ec != std::errc() || end != digits.data() + digits.size() || count < 0) return kMaxRestartsInARow;
  if (blank == std::string_view::npos) return count;
  const std::string_view owner = text.substr(blank + 1);
  if (!IsSafeInstanceId(owner)) return kMaxRestartsInARow;
  auto id = CurrentInstanceId();
  if (id.ok() && id.value() != owner) {
    log::Infof("the restart count %d is of instance %s, not of %s: it starts again from 0", count,
               std::string(owner).c_str(), id.value().c_str());
    return 0;
  }
  return count;
}

void HoldBack(const std::string& why) {
  log::Error("restart held back: " + why);
  log::Errorf("BRIVEL_REPORT_ERROR:%s: %s", std::string(kRebootLoopCategory).c_str(), why.c_str());
}

}  // namespace

bool RestartAllowed() { return ReadCount() < kMaxRestartsInARow; }

bool GuardedRestart() {
  const int count = ReadCount();
  if (count >= kMaxRestartsInARow) {
    HoldBack("the agent restarted the machine " + std::to_string(count) + " times in a row");
    return false;
  }
  if (Error err = platform::ReplaceFile(CountPath(), CountText(count + 1))) {
    HoldBack("the restart cannot be counted: " + err.message());
    return false;
  }
  log::Info("restarting......");
  utils::CommandResult r = utils::ExecuteScript(false, "shutdown -f -r -t 0");
  if (!r.error) return true;
  // No restart is coming: the run goes on, and a restart that never
  // happened must not count towards the limit.
  log::Errorf("shutdown error %s, the machine is not restarting", r.error.message().c_str());
  if (Error err = platform::ReplaceFile(CountPath(), CountText(count)))
    log::Errorf("restore restart count error %s", err.message().c_str());
  return false;
}

void ResetRestartCount() {
  if (!platform::IsFile(CountPath())) return;
  if (Error err = platform::ReplaceFile(CountPath(), "0"))
    log::Errorf("reset restart count error %s", err.message().c_str());
}

}  // namespace brivel::plugin
