/*
 * Answers questions about the agent on an offline guest disk and registers it there as a service.
 * The paths are built from the configured guest drive letter, which is checked each time, so every
 * path helper can fail. The yes-or-no functions return no error: they turn such a failure into a
 * fixed answer, while ModifyBrivelPath returns it.
 */
#include "plugin/isoinit/agent_install.h"

#include <cctype>
#include <cstdint>

#include "config/config.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "utils/execute_script.h"
#include "utils/reg.h"
#include "utils/value_form.h"
#include "utils/winversion.h"

namespace brivel::plugin {
namespace {

constexpr char kNewExe[] = "brivel_new.exe";
constexpr char kOldGenerationExe[] = "brivel.exe";
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceOwnProcess = 16;

// The guest letter reaches paths, so it must be one (a cache file can say
// anything).
Result<char> GuestLetter(std::string_view who) {
  const std::string letter(1, static_cast<char>(config::globalCfg.GuestSystemDisk));
  if (Error err = utils::CheckForm(who, utils::ValueForm::kDriveLetter, letter)) return err;
  return letter[0];
}

// A file of the guest's data directory, joined as the guest paths are.
Result<std::string> GuestFile(std::string_view who, std::string_view name) {
  auto dir = GuestDataDir(who);
  if (!dir.ok()) return dir.error();
  return dir.value() + "/" + std::string(name);
}

// Zero stands for "no readable file" and so ranks lowest in a version comparison.
utils::WinVersion VersionOrZero(std::string_view path) {
  auto v = utils::GetFileVersion(path);
  return v.ok() ? v.value() : utils::WinVersion{};
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

Result<std::string> GuestZorvikDir(std::string_view who) {
  auto letter = GuestLetter(who);
  if (!letter.ok()) return letter.error();
  return std::string(1, letter.value()) + ":\\ProgramData\\zorvik";
}

// For guest disk D this is D:\ProgramData\zorvik\brivel.
Result<std::string> GuestDataDir(std::string_view who) {
  auto parent = GuestZorvikDir(who);
  if (!parent.ok()) return parent.error();
  return parent.value() + "\\brivel";
}

bool isBrivelInVMCppVersion() {
  auto new_exe = GuestFile("isBrivelInVMCppVersion", kNewExe);
  auto old_exe = GuestFile("isBrivelInVMCppVersion", kOldGenerationExe);
  if (!new_exe.ok() || !old_exe.ok()) return false;
  // A guest holding both files counts as the newer generation, since the presence of
  // brivel_new.exe alone makes the answer false.
  return !platform::IsFile(new_exe.value()) && platform::IsFile(old_exe.value());
}

bool isBrivelNeedCopy() {
  utils::WinVersion iso = VersionOrZero((platform::WinPath(utils::CurrentDir()) / kNewExe).Clean().str());
  utils::WinVersion guest;
  // A bad letter or a missing file leaves the guest at zero, so a readable version beside the
  // running program leads to a copy.
  if (auto path = GuestFile("isBrivelNeedCopy", kNewExe); path.ok()) guest = VersionOrZero(path.value());
  log::Infof("brivelVersionInISO = [%s] brivelVersionInVM = [%s]", utils::ToString(iso).c_str(),
             utils::ToString(guest).c_str());
  // Equal versions need no copy, and neither does an unreadable source, because zero is not
  // greater than anything.
  return utils::CompareVersions(iso, guest) > 0;
}

bool ShouldForwardToOldbrivel() {
  const std::string& version = config::globalCfg.Version;
  // The system version decides first: a name containing "2008", such as "2008 R2", forwards
  // whatever the hypervisor is.
  if (Contains(version, "2003") || Contains(version, "2008")) return true;
  std::string vendor = config::globalCfg.HyperVisorVendorId;
  // The cast to unsigned char is required, as std::tolower is undefined for negative values.
  for (char& c : vendor) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "KVMKVMKVM" is lowered and contains "kvm", so it is not forwarded; an empty vendor is.
  return !Contains(vendor, "kvm");
}

Error ModifyBrivelPath(std::string_view imagePath) {
  auto letter = GuestLetter("ModifyBrivelPath");
  if (!letter.ok()) return letter.error();
  auto hive = utils::MountedHive::System(letter.value());
  if (!hive.ok()) return hive.error();
  // The service is written while the hive is mounted, as the argument is evaluated before Finish
  // unmounts it and returns the outcome.
  return hive.value().Finish(
      utils::CreateServiceByReg("brivel", "brivel service", imagePath, kServiceAutoStart, kServiceOwnProcess));
}

}  // namespace brivel::plugin
