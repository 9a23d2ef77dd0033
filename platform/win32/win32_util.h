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

// An owned kernel handle; closed by its destructor.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The full path of the running executable; empty when unknown.
std::wstring ModulePath();

}  // namespace brivel::platform::win32
