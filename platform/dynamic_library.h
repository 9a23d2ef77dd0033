// Libraries loaded at run time by name.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform {

// Move-only; unloaded by its destructor.
class DynamicLibrary {
 public:
  // Loads `name` ("libfwcfg.dll") from the program directory, then the
  // system directory. Not found: error 126.
  static Result<DynamicLibrary> Load(std::string_view name);

  // Not found: error 127.
  Result<void*> Symbol(std::string_view name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  OsHandle<HandleKind::kLibrary, void*> handle_;
};

}  // namespace brivel::platform
