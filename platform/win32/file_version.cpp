// Version resources through version.dll, loaded from the system directory
// and resolved at the first call.
#include "platform/file_version.h"

#include "platform/win32/fs_redirection.h"
#include "platform/win32/win32_util.h"

namespace brivel::platform {
namespace {

struct VersionDll {
  using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  SizeFn size = nullptr;
  InfoFn info = nullptr;
  QueryFn query = nullptr;
};

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once for the life of the process; a missing function stays null and
// makes its calls fail.
const VersionDll& Dll() {
  static const VersionDll dll = [] {
    // By full path: the system's copy, whatever the search order says.
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    HMODULE m = nullptr;
    if (n > 0 && n < MAX_PATH) m = LoadLibraryW((std::wstring(sys, n) + L"\\version.dll").c_str());
    VersionDll d;
    d.size = Resolve<VersionDll::SizeFn>(m, "GetFileVersionInfoSizeW");
    d.info = Resolve<VersionDll::InfoFn>(m, "GetFileVersionInfoW");
    d.query = Resolve<VersionDll::QueryFn>(m, "VerQueryValueW");
    return d;
  }();
  return dll;
}

}  // namespace

// The files read are the running system's own (its drivers in System32),
// which a 32-bit agent on 64-bit Windows would otherwise read from SysWOW64.
// A guest disk of ISO mode is not redirected either way. version.dll itself
// is loaded before the redirection goes off (Dll()).
uint32_t GetFileVersionInfoSize(std::string_view path) {
  if (Dll().size == nullptr || win32::HasNul(path)) return 0;
  DWORD handle = 0;
  win32::FsRedirectionOff redirection_off;
  return Dll().size(win32::Wide(path).c_str(), &handle);
}

bool GetFileVersionInfo(std::string_view path, std::vector<uint8_t>& data) {
  if (Dll().info == nullptr || win32::HasNul(path) || data.empty()) return false;
  std::vector<uint8_t> block(data.size());
  win32::FsRedirectionOff redirection_off;
  if (!Dll().info(win32::Wide(path).c_str(), 0, static_cast<DWORD>(block.size()), block.data())) return false;
  data = std::move(block);
  return true;
}

bool VerQueryRootValue(const std::vector<uint8_t>& block, size_t* offset, size_t* length) {
  if (Dll().query == nullptr || block.empty()) return false;
  void* value = nullptr;
  UINT len = 0;
  if (!Dll().query(block.data(), L"\\", &value, &len)) return false;
  // Unsigned arithmetic: a location before the block gives an offset past
  // its end, which the caller rejects like any other outside location.
  *offset = reinterpret_cast<uintptr_t>(value) - reinterpret_cast<uintptr_t>(block.data());
  *length = len;
  return true;
}

}  // namespace brivel::platform
