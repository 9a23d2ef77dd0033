/*
 * Mounts offline hives under HKEY_LOCAL_MACHINE, registers services in a guest's SYSTEM hive and
 * reads two values of the live registry. The offline functions meet at the fixed mount name
 * "_SYSTEM": the hive must be mounted there before GetCurrentCtlset or CreateServiceByReg can open
 * a key below it. MountedHive owns a mount through its name, and GuestControlSet adds the open
 * control-set key. An open key blocks the unmount, so keys are closed by inner blocks or by a move
 * before the hive is released.
 */
#include "utils/reg.h"

#include <cstdio>

#include "log/brivellog.h"

namespace brivel::utils {

using platform::RegistryKey;
using platform::RootKey;

Error LoadKey(RootKey k, std::string_view path, std::string_view filepath) {
  platform::HiveLogReplay replay;
  Error err = platform::LoadHive(k, path, filepath, &replay);
  const std::string file(filepath);
  // The replay outcome is logged before the mount error is looked at, so a failed mount still
  // reports what happened to the logs.
  if (replay.entries > 0)
    log::Infof("RegLoadKey %s: dirty hive, %u log entries replayed", file.c_str(), replay.entries);
  if (!replay.unusable.empty())
    log::Errorf("RegLoadKey %s: dirty hive without usable logs, edited without them: %s", file.c_str(),
                replay.unusable.c_str());
  if (err) log::Errorf("RegLoadKey %s failed: %s", file.c_str(), err.message().c_str());
  return err;
}

Error UnLoadKey(RootKey k, std::string_view path) { return platform::UnloadHive(k, path); }

Error RegLoadSystem(char c) {
  return LoadKey(RootKey::kLocalMachine, kSystemMount, std::string(1, c) + ":\\Windows\\System32\\config\\SYSTEM");
}

Error RegUnloadSystem() { return UnLoadKey(RootKey::kLocalMachine, kSystemMount); }

uint32_t RegDeleteTree(RegistryKey& k, std::string_view subKey) {
  Error err = k.DeleteTree(subKey);
  if (!err) return 0;
  // A failure without a system number still must not read as success.
  return err.system_code() != 0 ? err.system_code() : 1;
}

Result<RegistryKey> GetCurrentCtlset() {
  uint64_t current = 0;
  {
    // The select key lives only in this block, so it is closed before the control set is opened.
    auto select = RegistryKey::Open(RootKey::kLocalMachine, std::string(kSystemMount) + "\\select", kFullAccess);
    if (!select.ok()) return select.error();
    auto n = select.value().GetInteger("Current");
    if (!n.ok()) return n.error();
    current = n.value();
  }
  char name[48];
  // Pads the number to three digits: Current 1 opens "_SYSTEM\ControlSet001". Even a 20-digit
  // number needs only 39 bytes with the NUL, so the name fits.
  std::snprintf(name, sizeof(name), "%s\\ControlSet%03llu", kSystemMount, static_cast<unsigned long long>(current));
  return RegistryKey::Open(RootKey::kLocalMachine, name, kFullAccess);
}

namespace {

Error WriteServiceValues(RegistryKey& service, std::string_view DisplayName, std::string_view ImagePath,
                         uint32_t start, uint32_t servicetype) {
  // Nothing is rolled back: when a write fails, the values written before it stay in the key.
  if (auto err = service.SetDword("ErrorControl", 1)) return err;
  if (auto err = service.SetDword("start", start)) return err;
  if (auto err = service.SetString("DisplayName", DisplayName)) return err;
  if (auto err = service.SetString("ImagePath", ImagePath)) return err;
  return service.SetDword("type", servicetype);
}

constexpr uint32_t kOwnProcessService = 16;

}  // namespace

Error CreateServiceByReg(std::string_view name, std::string_view DisplayName, std::string_view ImagePath,
                         uint32_t start, uint32_t servicetype) {
  auto ctlset = GetCurrentCtlset();
  if (!ctlset.ok()) return ctlset.error();
  {
    auto service = ctlset.value().CreateSubKey("services\\" + std::string(name), kFullAccess);
    if (!service.ok()) return service.error();
    if (auto err = WriteServiceValues(service.value(), DisplayName, ImagePath, start, servicetype)) return err;
    // Other service types are complete here; neither ObjectName nor the stornvme timeout is
    // touched for them.
    if (servicetype != kOwnProcessService) return Error();
    if (auto err = service.value().SetString("ObjectName", "LocalSystem")) return err;
  }
  auto stornvme = ctlset.value().CreateSubKey("Services\\stornvme\\Parameters", kFullAccess);
  if (!stornvme.ok()) return stornvme.error();
  return stornvme.value().SetDword("IoTimeoutValue", 65535);
}

Result<std::string> GetServiceImagePath(std::string_view service) {
  auto key = RegistryKey::Open(RootKey::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\" + std::string(service),
                               kLiveReadAccess);
  if (!key.ok()) return key.error();
  return key.value().GetString("ImagePath");
}

Result<std::string> GetImageState() {
  auto key = RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\State",
                               kLiveReadAccess);
  if (!key.ok()) return key.error();
  return key.value().GetString("ImageState");
}

Result<MountedHive> MountedHive::Mount(std::string_view name, std::string_view filepath) {
  // The guard is built only after a successful mount, so a failed one leaves nothing for a
  // destructor to unmount.
  if (auto err = LoadKey(RootKey::kLocalMachine, name, filepath)) return err;
  return MountedHive(std::string(name));
}

Result<MountedHive> MountedHive::System(char c) {
  if (auto err = RegLoadSystem(c)) return err;
  return MountedHive(kSystemMount);
}

Result<GuestControlSet> GuestControlSet::Open(char c) {
  auto hive = MountedHive::System(c);
  if (!hive.ok()) return hive.error();
  auto ctlset = GetCurrentCtlset();
  // On this return the local guard goes out of scope and unmounts the hive again.
  if (!ctlset.ok()) return ctlset.error();
  return GuestControlSet(std::move(hive.value()), std::move(ctlset.value()));
}

// The source's name is cleared explicitly because a moved-from string has no guaranteed content,
// and a name left there would unmount the hive a second time.
MountedHive::MountedHive(MountedHive&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }

MountedHive& MountedHive::operator=(MountedHive&& other) noexcept {
  // Without this test, assigning a guard to itself would unmount its own hive.
  if (this != &other) {
    if (Error err = Unmount()) log::Errorf("unmount %s failed: %s", name_.c_str(), err.message().c_str());
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

MountedHive::~MountedHive() {
  if (name_.empty()) return;
  const std::string name = name_;
  if (Error err = Unmount())
    log::Errorf("unmount %s failed, its changes are lost: %s", name.c_str(), err.message().c_str());
}

Error MountedHive::Finish(Error work) {
  const std::string name = name_;
  // The unmount runs even when the work failed, so the mount name is not left occupied.
  Error unmounted = Unmount();
  if (!work) return unmounted;
  if (unmounted) log::Errorf("unmount %s failed: %s", name.c_str(), unmounted.message().c_str());
  return work;
}

// The control-set key moves into a local that dies at the closing brace. Unmounting with the key
// still open would fail with error 5.
Error GuestControlSet::Finish(Error work) {
  { platform::RegistryKey closed = std::move(ctlset_); }
  return hive_.Finish(std::move(work));
}

Error MountedHive::Unmount() {
  // An empty name makes a repeated call do nothing, so the destructor is harmless after a
  // successful Finish.
  if (name_.empty()) return Error();
  Error err = UnLoadKey(RootKey::kLocalMachine, name_);
  // The name survives a failure, which lets a later call or the destructor try again.
  if (!err) name_.clear();
  return err;
}

}  // namespace brivel::utils
