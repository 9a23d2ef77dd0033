// Helpers shared by the Win32 backend: UTF-8 <-> UTF-16 at the API boundary,
// errors from GetLastError and owned handles. Internal to platform/win32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// windows.h maps these names to their W or A variants by macro, which would
// rename the platform functions of the same names.
#include "platform/win32/undef_names.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The system's text for an error number, without the trailing line end.
std::string ErrorText(uint32_t code);
// An Error carrying `code`, with "op subject: text" as message. Also stores
// the code as the thread's last error, so GetErrorCode-style fallbacks see it.
Error SystemError(uint32_t code, std::string_view op, std::string_view subject = {});
// SystemError of GetLastError().
Error LastError(std::string_view op, std::string_view subject = {});

// Whether `text` holds a NUL character (Windows APIs would cut it there).
inline bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
// The error for such a path.
Error NulInPath(std::string_view op);

// An owned kernel handle; closed by its destructor. INVALID_HANDLE_VALUE,
// what a failed CreateFileW gives, is held as none.
class Handle : public OsHandle<HandleKind::kKernel, HANDLE> {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : ScopedHandle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
};

// Whether the process runs under wine, whose stand-ins for some calls
// behave unlike Windows.
bool UnderWine();

// The full path of the running executable; empty when unknown.
std::wstring ModulePath();

}  // namespace brivel::platform::win32
