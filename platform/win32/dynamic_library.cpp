// Libraries loaded at run time.
#include "platform/dynamic_library.h"

#include <string>
#include <vector>

#include "platform/system_info.h"
#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"

namespace brivel::platform {

Result<DynamicLibrary> DynamicLibrary::Load(std::string_view name) {
  // The program's own directory, then the system directory, each by full
  // path: never the working directory or PATH, where anyone could place a
  // library, and no dependence on the newer search flags of LoadLibraryEx.
  std::vector<std::string> dirs;
  if (std::string program = ProgramDirectory(); !program.empty()) dirs.push_back(std::move(program));
  if (auto sys = SystemDirectory(); sys.ok()) dirs.push_back(std::move(sys).value());
  DWORD first_error = ERROR_MOD_NOT_FOUND;
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::wstring path = win32::Wide((WinPath(dirs[i]) / name).str());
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
