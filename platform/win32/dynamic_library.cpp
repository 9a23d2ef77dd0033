// Libraries loaded at run time.
#include "platform/dynamic_library.h"

#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"

namespace brivel::platform {

Result<DynamicLibrary> DynamicLibrary::Load(std::string_view name) {
  // The program's own directory, then the system directory; never the
  // working directory or PATH, where anyone could place a library.
  HMODULE m = LoadLibraryExW(win32::Wide(name).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m == nullptr) return win32::LastError("LoadLibrary", name);
  return DynamicLibrary(reinterpret_cast<void*>(m));
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

Result<void*> DynamicLibrary::Symbol(std::string_view name) const {
  if (handle_ == nullptr) return win32::SystemError(win_error::kInvalidHandle, "GetProcAddress", name);
  FARPROC p = GetProcAddress(static_cast<HMODULE>(handle_), std::string(name).c_str());
  if (p == nullptr) return win32::LastError("GetProcAddress", name);
  return reinterpret_cast<void*>(p);
}

}  // namespace brivel::platform
