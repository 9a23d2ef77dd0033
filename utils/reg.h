// Registry work of the agent: mounting offline hives under
// HKEY_LOCAL_MACHINE, the guest's current control set, registering a service
// offline, and the two live-registry reads of the boot-time run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/registry.h"

namespace brivel::utils {

// Mount names of the guest's hives, directly below HKEY_LOCAL_MACHINE.
inline constexpr char kSystemMount[] = "_SYSTEM";
inline constexpr char kSoftwareMount[] = "_SOFTWARE";

// Keys of a mounted hive are opened and created with full access.
inline constexpr uint32_t kFullAccess = 0xF003F;
// The live reads see the 64-bit registry even from a 32-bit agent.
inline constexpr uint32_t kLiveReadAccess = platform::kGenericAll | platform::kKeyWow64_64Key;

// Mounts the hive file `filepath` (a Windows path) as subkey `path` of `k`.
// Returns the system error of the mount. What became of a dirty hive's
// transaction logs is logged: replayed, or why the hive is used without them.
Error LoadKey(platform::RootKey k, std::string_view path, std::string_view filepath);
// Unmounts subkey `path` of `k`; its changes reach the file. Returns the
// system error (87 when nothing is mounted there, 5 while a key is open).
Error UnLoadKey(platform::RootKey k, std::string_view path);

// Mounts c:\Windows\System32\config\SYSTEM of drive letter `c` as "_SYSTEM".
Error RegLoadSystem(char c);
// Unmounts "_SYSTEM".
Error RegUnloadSystem();

// Deletes `subKey` of `k` with all its subkeys and values (an empty subKey:
// the contents of `k`). Returns the system status, 0 on success.
uint32_t RegDeleteTree(platform::RegistryKey& k, std::string_view subKey);

// Opens "_SYSTEM\ControlSet%03d" with the number in "_SYSTEM\select" value
// "Current" (a DWORD or QWORD). Returns the error of the failing step.
Result<platform::RegistryKey> GetCurrentCtlset();

// Registers service `name` in the mounted "_SYSTEM" hive: ErrorControl 1,
// start, DisplayName, ImagePath, type, and for own-process services (16)
// ObjectName "LocalSystem" and stornvme's IoTimeoutValue 65535. Stops at the
// first failing write and returns its error; every key is closed on return.
Error CreateServiceByReg(std::string_view name, std::string_view DisplayName, std::string_view ImagePath,
                         uint32_t start, uint32_t servicetype);

// ImagePath of SYSTEM\CurrentControlSet\Services\<service> in the live
// registry, unexpanded. Returns the open or read error unchanged.
Result<std::string> GetServiceImagePath(std::string_view service);
// ImageState of SOFTWARE\Microsoft\Windows\CurrentVersion\Setup\State in the
// live registry. Returns the open or read error unchanged.
Result<std::string> GetImageState();

// A hive mounted for the lifetime of the object. Its user unmounts it
// explicitly (Finish), because the changes reach the file only then and a
// failed unmount is the user's failure; the destructor is the last resort on
// other ways out and logs a failure it cannot return.
class MountedHive {
 public:
  // LoadKey under HKEY_LOCAL_MACHINE; returns the mount error.
  static Result<MountedHive> Mount(std::string_view name, std::string_view filepath);
  // RegLoadSystem(c) as a guard.
  static Result<MountedHive> System(char c);

  MountedHive(MountedHive&& other) noexcept;
  MountedHive& operator=(MountedHive&& other) noexcept;
  MountedHive(const MountedHive&) = delete;
  MountedHive& operator=(const MountedHive&) = delete;
  ~MountedHive();

  // Unmounts now and returns the unmount's error. After a failure the guard
  // still holds the mount and tries again later; after success it is done.
  Error Unmount();
  // Unmounts now after work whose result is `work`: the work's error when
  // it failed (an unmount failure beside it is logged), else the unmount's.
  // Every key of the hive must be closed before.
  Error Finish(Error work);

 private:
  explicit MountedHive(std::string name) : name_(std::move(name)) {}
  std::string name_;  // empty once unmounted
};

// A guest's SYSTEM hive mounted as "_SYSTEM" with its current control set
// open, for as long as the object lives; the key is closed before the
// unmount.
class GuestControlSet {
 public:
  // MountedHive::System(c), then GetCurrentCtlset(). Returns the first
  // failure; nothing stays mounted then.
  static Result<GuestControlSet> Open(char c);

  platform::RegistryKey& key() { return ctlset_; }

  // Closes the control set, then MountedHive::Finish(work). Keys opened
  // below it must be closed before.
  Error Finish(Error work);

 private:
  GuestControlSet(MountedHive hive, platform::RegistryKey ctlset)
      : hive_(std::move(hive)), ctlset_(std::move(ctlset)) {}
  MountedHive hive_;               // declared first: destroyed last
  platform::RegistryKey ctlset_;
};

}  // namespace brivel::utils
