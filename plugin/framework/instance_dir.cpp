#include "plugin/framework/instance_dir.h"

#include "platform/win_errors.h"
#include "platform/winpath.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::plugin {

std::string ProgramPath(std::string_view name) { return (platform::WinPath(utils::CurrentDir()) / name).str(); }

bool IsSafeInstanceId(std::string_view instId) {
  // Windows drops trailing dots and blanks from a name, which would fold
  // "i-1." into the directory of "i-1" (and ".." out of the directory).
  if (instId.empty() || instId.size() > kMaxInstanceIdChars || instId.back() == '.') return false;
  for (char c : instId) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

Error CheckInstanceId(std::string_view instId) {
  if (IsSafeInstanceId(instId)) return Error();
  return Error::System(win_error::kInvalidName, "invalid instance id: " + utils::PrintableValue(instId));
}

Result<std::string> InstanceDir() {
  auto id = CurrentInstanceId();
  if (!id.ok()) return id.error();
  return InstanceDirOf(id.value());
}

Result<std::string> InstanceDirOf(std::string_view instId) {
  if (Error err = CheckInstanceId(instId)) return err;
  return ProgramPath("INSTANCE_" + std::string(instId));
}

}  // namespace brivel::plugin
