// Libraries loaded at run time.
#include "platform/dynamic_library.h"

#include <vector>

#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"

namespace brivel::platform {

Result<DynamicLibrary> DynamicLibrary::Load(std::string_view name) {
  // The program's own directory, then the system directory, each by full
  // path: never the working directory or PATH, where anyone could place a
  // library, and no dependence on the newer search flags of LoadLibraryEx.
  std::wstring wname = win32::Wide(name);
  std::wstring exe = win32::ModulePath();
  std::vector<std::wstring> dirs;
  size_t slash = exe.find_last_of(L"\\/");
  if (slash != std::wstring::npos) dirs.push_back(exe.substr(0, slash));
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n > 0 && n < MAX_PATH) dirs.emplace_back(sys, n);
  DWORD first_error = ERROR_MOD_NOT_FOUND;
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::wstring path = dirs[i] + L"\\" + wname;
    // Its own dependencies are looked up beside it first.
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m != nullptr) return DynamicLibrary(reinterpret_cast<void*>(m));
    if (i == 0) first_error = GetLastError();
  }
  return win32::SystemError(first_error, "LoadLibrary", name);
}

Result<void*> DynamicLibrary::Symbol(std::string_view name) const {
  if (!handle_.is_valid()) return win32::SystemError(win_error::kInvalidHandle, "GetProcAddress", name);
  FARPROC p = GetProcAddress(static_cast<HMODULE>(handle_.get()), std::string(name).c_str());
  if (p == nullptr) return win32::LastError("GetProcAddress", name);
  return reinterpret_cast<void*>(p);
}

}  // namespace brivel::platform
