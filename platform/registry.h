// The registry: keys of the live system and hive files mounted under
// HKEY_LOCAL_MACHINE. Values keep Windows' own types; strings are UTF-8 here
// and UTF-16LE in the hive. On failure an out-value is never touched: every
// accessor returns a Result and fills nothing when it fails.
//
// Other processes see a change to the running system's hives at once. In the
// emulated machine a change that cannot be written to its hive file fails
// with 1016 (ERROR_REGISTRY_IO_FAILED; 112 for a full disk) and leaves
// nothing behind, and walking a hive whose subkeys lead back into its own
// tree fails with 1015 (ERROR_REGISTRY_CORRUPT).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform {

enum class RootKey { kLocalMachine, kCurrentUser, kUsers, kClassesRoot };

// Access masks as Windows defines them.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;
inline constexpr uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr uint32_t kKeyWow64_32Key = 0x0200;
inline constexpr uint32_t kGenericAll = 0x10000000;

enum class ValueType : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kMultiSz = 7,
  kQword = 11,
};

// A raw value: its type and its bytes as stored (strings in UTF-16LE with
// their terminating NUL).
struct RegistryValue {
  ValueType type = ValueType::kNone;
  std::vector<uint8_t> data;
};

class RegistryKey {
 public:
  // Opens an existing key. Missing key: error 2 (ERROR_FILE_NOT_FOUND).
  static Result<RegistryKey> Open(RootKey root, std::string_view path, uint32_t access);
  // Opens a key, creating it and its missing parents.
  static Result<RegistryKey> Create(RootKey root, std::string_view path, uint32_t access);

  // Subkeys relative to this key.
  Result<RegistryKey> OpenSubKey(std::string_view path, uint32_t access) const;
  Result<RegistryKey> CreateSubKey(std::string_view path, uint32_t access) const;

  // Raw value. Missing value: error 2.
  Result<RegistryValue> GetValue(std::string_view name) const;
  Error SetValue(std::string_view name, const RegistryValue& value);
  Error DeleteValue(std::string_view name);

  // REG_SZ or REG_EXPAND_SZ, unexpanded. Another type: ERROR_UNSUPPORTED_TYPE
  // is reported as error 1630 on Windows; here as kInvalidData (13).
  Result<std::string> GetString(std::string_view name) const;
  // REG_DWORD or REG_QWORD.
  Result<uint64_t> GetInteger(std::string_view name) const;
  // REG_MULTI_SZ.
  Result<std::vector<std::string>> GetStrings(std::string_view name) const;

  Error SetString(std::string_view name, std::string_view value);
  Error SetExpandString(std::string_view name, std::string_view value);
  // A list with an empty string or one holding a NUL would read back
  // otherwise: refused with 87 (ERROR_INVALID_PARAMETER), nothing written.
  Error SetStrings(std::string_view name, const std::vector<std::string>& values);
  Error SetDword(std::string_view name, uint32_t value);
  Error SetQword(std::string_view name, uint64_t value);

  // Names of the direct subkeys and values, in registry order.
  Result<std::vector<std::string>> SubKeyNames() const;
  Result<std::vector<std::string>> ValueNames() const;

  // Deletes a direct subkey that has no subkeys of its own.
  Error DeleteSubKey(std::string_view name);
  // Deletes `path` below this key with all its subkeys and values; an empty
  // path deletes this key's contents (as RegDeleteTreeW does).
  Error DeleteTree(std::string_view path);

  // Closes now; also done by the destructor.
  void Close() { key_.reset(); }

  struct Impl;

 private:
  struct HandleTraits {
    using Handle = Impl*;
    static Handle InvalidValue();
    static void Free(Handle impl);
  };
  explicit RegistryKey(Impl* impl) : key_(impl) {}
  Impl* impl() const { return key_.get(); }
  ScopedHandle<HandleTraits> key_;
};

// What a mount did with the transaction logs (<file>.LOG1, .LOG2) of a
// dirty hive, one whose last changes Windows wrote to its logs only. Windows
// replays them inside RegLoadKeyW and tells nothing: only the emulated
// machine fills this in.
struct HiveLogReplay {
  uint32_t entries = 0;  // log entries replayed before the mount
  std::string unusable;  // not empty: the dirty hive was mounted without its logs, for this reason
};

// Mounts the hive file `file` as `subkey` of `root` (RegLoadKeyW). Errors:
// 2 missing file, 3 missing directory or drive, 1009 not a hive, 183
// (ERROR_ALREADY_EXISTS, the kernel's name collision) a name already in use,
// 32 (sharing violation) a file already loaded, by this process or another
// one, 87 a root or name that cannot be mounted. A dirty hive's logs are
// replayed first; `replay`, when given, tells how that went.
Error LoadHive(RootKey root, std::string_view subkey, std::string_view file, HiveLogReplay* replay = nullptr);
// Unmounts it (RegUnLoadKeyW); changes reach the file. Errors: 87 when
// nothing is mounted there, 5 while a key on the hive is still open; when
// the file cannot be written (emulated machine: 1016, or 112 for a full
// disk) the hive stays mounted with its changes and the file as it was.
Error UnloadHive(RootKey root, std::string_view subkey);

}  // namespace brivel::platform
