// The registry through advapi32, wide-character calls throughout.
#include "platform/registry.h"

#include <cwctype>
#include <map>
#include <mutex>

#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"

namespace brivel::platform {

namespace {
using OwnedKey = OsHandle<HandleKind::kRegistryKey, HKEY>;
}  // namespace

// Opens, reads, changes and deletes registry keys, and mounts hive files as keys. A RegistryKey
// holds an Impl, made after a successful open or create, and its methods refuse with an
// invalid-handle error when there is none. Failures come back as Error values that carry the API's
// name and mostly the key or value concerned. LoadHive and UnloadHive work on a root and a name
// instead of a RegistryKey; under wine they share a locked, process-wide table of mounts, filled
// by the load and used by the unload.
struct RegistryKey::Impl {
  OwnedKey key;
  // The view flags the key was opened with; deletions below it use the same.
  REGSAM view = 0;
};

namespace {

HKEY RootHandle(RootKey root) {
  switch (root) {
    case RootKey::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case RootKey::kCurrentUser: return HKEY_CURRENT_USER;
    case RootKey::kUsers: return HKEY_USERS;
    case RootKey::kClassesRoot: return HKEY_CLASSES_ROOT;
  }
  // Reached only with a value outside the enumeration.
  return HKEY_LOCAL_MACHINE;
}

// The text serves error messages and also the keys of the wine mount table, by way of MountName.
const char* RootName(RootKey root) {
  switch (root) {
    case RootKey::kLocalMachine: return "HKEY_LOCAL_MACHINE";
    case RootKey::kCurrentUser: return "HKEY_CURRENT_USER";
    case RootKey::kUsers: return "HKEY_USERS";
    case RootKey::kClassesRoot: return "HKEY_CLASSES_ROOT";
  }
  return "?";
}

// Registry calls return their error code and do not set the thread's last error, so
// win32::LastError would report something unrelated here.
Error Status(LSTATUS status, std::string_view op, std::string_view subject) {
  return win32::SystemError(static_cast<uint32_t>(status), op, subject);
}

// Masks the view out of an access value: KEY_READ | KEY_WOW64_64KEY is 0x20119, of which 0x100
// remains. With neither flag given the view is 0, the process's default.
constexpr REGSAM kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

}  // namespace

// Null stands for "no key", which is what the methods test impl() against.
RegistryKey::Impl* RegistryKey::HandleTraits::InvalidValue() { return nullptr; }

void RegistryKey::HandleTraits::Free(Impl* impl) { delete impl; }

Result<RegistryKey> RegistryKey::Open(RootKey root, std::string_view path, uint32_t access) {
  HKEY key = nullptr;
  LSTATUS st = RegOpenKeyExW(RootHandle(root), win32::Wide(path).c_str(), 0, access, &key);
  if (st != ERROR_SUCCESS) {
    return Status(st, "RegOpenKeyEx", std::string(RootName(root)) + "\\" + std::string(path));
  }
  return RegistryKey(new Impl{OwnedKey(key), access & kViewFlags});
}

// An existing key is opened rather than refused, and missing parents are created on the way. The
// disposition is not asked for, so the caller cannot tell a new key from an old one.
Result<RegistryKey> RegistryKey::Create(RootKey root, std::string_view path, uint32_t access) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(RootHandle(root), win32::Wide(path).c_str(), 0, nullptr, 0, access,
                               nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) {
    return Status(st, "RegCreateKeyEx", std::string(RootName(root)) + "\\" + std::string(path));
  }
  return RegistryKey(new Impl{OwnedKey(key), access & kViewFlags});
}

// The path is relative to this key. The new key's view comes from `access` alone and is not
// inherited from this key's Impl, so a caller that needs a certain view passes its flag again.
Result<RegistryKey> RegistryKey::OpenSubKey(std::string_view path, uint32_t access) const {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegOpenKeyEx", path);
  HKEY key = nullptr;
  LSTATUS st = RegOpenKeyExW(impl()->key.get(), win32::Wide(path).c_str(), 0, access, &key);
  if (st != ERROR_SUCCESS) return Status(st, "RegOpenKeyEx", path);
  return RegistryKey(new Impl{OwnedKey(key), access & kViewFlags});
}

Result<RegistryKey> RegistryKey::CreateSubKey(std::string_view path, uint32_t access) const {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegCreateKeyEx", path);
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(impl()->key.get(), win32::Wide(path).c_str(), 0, nullptr, 0, access,
                               nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return Status(st, "RegCreateKeyEx", path);
  return RegistryKey(new Impl{OwnedKey(key), access & kViewFlags});
}

Result<RegistryValue> RegistryKey::GetValue(std::string_view name) const {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegQueryValueEx", name);
  std::wstring wname = win32::Wide(name);
  DWORD type = 0;
  DWORD size = 0;
  // This first call has no buffer and only asks for the size; a missing value ends here, as the
  // loop is then never entered.
  LSTATUS st = RegQueryValueExW(impl()->key.get(), wname.c_str(), nullptr, &type, nullptr, &size);
  std::vector<uint8_t> data;
  // The value may grow between the two calls; ask again until it fits.
  while (st == ERROR_SUCCESS || st == ERROR_MORE_DATA) {
    data.resize(size);
    DWORD got = size;
    st = RegQueryValueExW(impl()->key.get(), wname.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(),
                          &got);
    if (st == ERROR_SUCCESS) {
      // The value may also have shrunk since its size was asked, so the buffer is cut to what was
      // really read.
      data.resize(got);
      return RegistryValue{static_cast<ValueType>(type), std::move(data)};
    }
    // Each retry asks for more room than the last: with 10 bytes tried and 30 reported the next
    // size is 30, and if no larger size is reported it is 10 + 64 = 74.
    size = got > size ? got : size + 64;
  }
  return Status(st, "RegQueryValueEx", name);
}

// The bytes are stored just as given. For string types the data must already be UTF-16 with its
// terminating null counted in the size.
Error RegistryKey::SetValue(std::string_view name, const RegistryValue& value) {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegSetValueEx", name);
  LSTATUS st = RegSetValueExW(impl()->key.get(), win32::Wide(name).c_str(), 0, static_cast<DWORD>(value.type),
                              value.data.empty() ? nullptr : value.data.data(),
                              static_cast<DWORD>(value.data.size()));
  if (st != ERROR_SUCCESS) return Status(st, "RegSetValueEx", name);
  return {};
}

// A value that does not exist is reported as an error, not taken as already deleted.
Error RegistryKey::DeleteValue(std::string_view name) {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegDeleteValue", name);
  LSTATUS st = RegDeleteValueW(impl()->key.get(), win32::Wide(name).c_str());
  if (st != ERROR_SUCCESS) return Status(st, "RegDeleteValue", name);
  return {};
}

Result<std::vector<std::string>> RegistryKey::SubKeyNames() const {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegEnumKeyEx");
  std::vector<std::string> out;
  std::vector<wchar_t> buf(256);
  for (DWORD i = 0;;) {
    // The call overwrites `len` with the length it found, so the full capacity is set again on
    // every round.
    DWORD len = static_cast<DWORD>(buf.size());
    LSTATUS st = RegEnumKeyExW(impl()->key.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) return out;
    if (st == ERROR_MORE_DATA) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (st != ERROR_SUCCESS) return Status(st, "RegEnumKeyEx", "");
    out.push_back(win32::Narrow(std::wstring_view(buf.data(), len)));
    // The index moves on only after a name was stored; a retry with a larger buffer asks for the
    // same index again.
    ++i;
  }
}

Result<std::vector<std::string>> RegistryKey::ValueNames() const {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegEnumValue");
  std::vector<std::string> out;
  std::vector<wchar_t> buf(256);
  for (DWORD i = 0;;) {
    DWORD len = static_cast<DWORD>(buf.size());
    LSTATUS st = RegEnumValueW(impl()->key.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) return out;
    // Value names may be up to 16383 characters.
    if (st == ERROR_MORE_DATA && buf.size() < 32768) {
      // Doubling from 256 reaches 32768 after seven steps. At that size the condition above fails,
      // and ERROR_MORE_DATA would be returned as an error instead of looping on.
      buf.resize(buf.size() * 2);
      continue;
    }
    if (st != ERROR_SUCCESS) return Status(st, "RegEnumValue", "");
    out.push_back(win32::Narrow(std::wstring_view(buf.data(), len)));
    ++i;
  }
}

// Removes a key only if it has no subkeys; DeleteTree is the one for a whole branch. The view must
// be passed again, as RegDeleteKeyEx takes it as a parameter of its own.
Error RegistryKey::DeleteSubKey(std::string_view name) {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegDeleteKeyEx", name);
  LSTATUS st = RegDeleteKeyExW(impl()->key.get(), win32::Wide(name).c_str(), impl()->view, 0);
  if (st != ERROR_SUCCESS) return Status(st, "RegDeleteKeyEx", name);
  return {};
}

Error RegistryKey::DeleteTree(std::string_view path) {
  if (impl() == nullptr) return win32::SystemError(win_error::kInvalidHandle, "RegDeleteTree", path);
  std::wstring wpath = win32::Wide(path);
  // With an empty path, null makes the call empty this key of its subkeys and values while the key
  // itself stays.
  LSTATUS st = RegDeleteTreeW(impl()->key.get(), path.empty() ? nullptr : wpath.c_str());
  if (st != ERROR_SUCCESS) return Status(st, "RegDeleteTree", path);
  return {};
}

namespace {

// wine's RegUnLoadKey drops what was written into a mounted hive instead of
// writing it to the hive's file as Windows does. Under wine the mount is
// saved over its file before the unload, so offline edits survive there
// too; on Windows nothing of this runs.
struct WineMounts {
  // Guards `files`; held only around the table's own use, not during registry or file calls.
  std::mutex lock;
  std::map<std::wstring, std::wstring> files;  // mount name -> hive file
};

WineMounts& Mounts() {
  static WineMounts mounts;
  return mounts;
}

// Mount names compare without regard to case, as key names do.
std::wstring MountName(RootKey root, std::string_view subkey) {
  // For kLocalMachine and "Offline" this gives "HKEY_LOCAL_MACHINE\OFFLINE", so an unload that
  // spells the name "offline" finds the same entry.
  std::wstring name = win32::Wide(std::string(RootName(root)) + "\\" + std::string(subkey));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

// Saves the mount as `temp` (wine's own hive format, the one its
// RegLoadKey reads).
Error SaveMount(RootKey root, std::string_view subkey, const std::wstring& temp) {
  HKEY opened = nullptr;
  LSTATUS st = RegOpenKeyExW(RootHandle(root), win32::Wide(subkey).c_str(), 0, KEY_READ, &opened);
  if (st != ERROR_SUCCESS) return Status(st, "RegOpenKeyEx", subkey);
  OwnedKey key(opened);
  // RegSaveKey refuses a file that already exists, so one left by an earlier run has to go first.
  DeleteFileW(temp.c_str());
  st = RegSaveKeyW(key.get(), temp.c_str(), nullptr);
  // Closed before returning, because an open key inside the hive would make the unload that
  // follows fail.
  key.reset();
  if (st != ERROR_SUCCESS) {
    DeleteFileW(temp.c_str());
    return Status(st, "RegSaveKey", subkey);
  }
  return {};
}

}  // namespace

// RegLoadKeyW replays a dirty hive's logs itself, silently: nothing to report.
Error LoadHive(RootKey root, std::string_view subkey, std::string_view file, HiveLogReplay* /*replay*/) {
  // RegLoadKey needs the backup and restore privileges enabled in the process's token beforehand.
  std::wstring wfile = win32::Wide(file);
  LSTATUS st = RegLoadKeyW(RootHandle(root), win32::Wide(subkey).c_str(), wfile.c_str());
  if (st != ERROR_SUCCESS) return Status(st, "RegLoadKey", std::string(subkey) + " from " + std::string(file));
  if (win32::UnderWine()) {
    WineMounts& m = Mounts();
    std::lock_guard<std::mutex> hold(m.lock);
    // Recorded only once the load has succeeded, so a failed one leaves no entry for UnloadHive to
    // act on.
    m.files[MountName(root, subkey)] = wfile;
  }
  return {};
}

Error UnloadHive(RootKey root, std::string_view subkey) {
  // Stays empty on Windows, and under wine for a mount that LoadHive did not record; the unload is
  // then a plain RegUnLoadKey.
  std::wstring file;
  if (win32::UnderWine()) {
    WineMounts& m = Mounts();
    std::lock_guard<std::mutex> hold(m.lock);
    auto it = m.files.find(MountName(root, subkey));
    if (it != m.files.end()) file = it->second;
  }
  // The copy lies beside the hive file, and so on the same volume: the move below has no
  // MOVEFILE_COPY_ALLOWED and could not cross to another.
  const std::wstring saved = file.empty() ? std::wstring() : file + L".unload";
  // A mount that cannot be saved stays mounted, its file as it was.
  if (!saved.empty())
    if (Error err = SaveMount(root, subkey, saved)) return err;
  LSTATUS st = RegUnLoadKeyW(RootHandle(root), win32::Wide(subkey).c_str());
  if (st != ERROR_SUCCESS) {
    // The hive is still mounted and its table entry is kept, so the unload can be tried again.
    if (!saved.empty()) DeleteFileW(saved.c_str());
    return Status(st, "RegUnLoadKey", subkey);
  }
  if (saved.empty()) return {};
  {
    WineMounts& m = Mounts();
    std::lock_guard<std::mutex> hold(m.lock);
    // The mount is gone by now, whatever becomes of the move, so its entry goes first.
    m.files.erase(MountName(root, subkey));
  }
  if (!MoveFileExW(saved.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before DeleteFileW, which could overwrite the last error.
    Error err = win32::LastError("MoveFileEx", subkey);
    DeleteFileW(saved.c_str());
    return err;
  }
  return {};
}

}  // namespace brivel::platform
