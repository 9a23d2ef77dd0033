/*
 * Converts text between UTF-8 and UTF-16 and turns system error numbers into Error values for the
 * rest of the Win32 backend. LastError takes the thread's error number and hands it to
 * SystemError, which asks ErrorText for the wording and Narrow for its UTF-8 form. Two further
 * helpers answer questions about the process: whether it runs under wine and where its executable
 * lies.
 */
#include "platform/win32/win32_util.h"

#include <vector>

#include "platform/win_errors.h"

namespace brivel::platform::win32 {

std::wstring Wide(std::string_view utf8) {
  // The conversion call rejects a length of 0, so empty text is answered here. The explicit length
  // also means that no terminator is counted in n.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string ErrorText(uint32_t code) {
  wchar_t* buf = nullptr;
  // The system allocates the text and stores its address in buf, hence the cast and the LocalFree
  // below. IGNORE_INSERTS leaves placeholders such as %1 in the text, since no arguments are
  // passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    // No English text installed: the neutral language, then the number.
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n != 0 && buf != nullptr) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) {
      w.remove_suffix(1);
    }
    text = Narrow(w);
  }
  if (buf != nullptr) LocalFree(buf);
  if (text.empty()) text.append("system error ").append(std::to_string(code));
  return text;
}

Error SystemError(uint32_t code, std::string_view op, std::string_view subject) {
  std::string msg(op);
  if (!subject.empty()) msg.append(" ").append(subject);
  msg.append(": ").append(ErrorText(code));
  // Comes after ErrorText, whose system calls may change the thread's last error. Code 5 with op
  // "OpenService" and subject "x" gives "OpenService x: Access is denied."
  SetLastError(code);
  return Error::System(code, std::move(msg));
}

Error LastError(std::string_view op, std::string_view subject) {
  // Call this directly after the failure: any system call in between may replace the number.
  return SystemError(GetLastError(), op, subject);
}

Error NulInPath(std::string_view op) {
  return SystemError(win_error::kInvalidName, op, "(path with a NUL character)");
}

bool UnderWine() {
  static const bool wine = [] {
    // Wine's ntdll exports this function and the one of Windows does not. The answer is kept after
    // the first call.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

std::wstring ModulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A truncated path returns the full buffer size, so n equal to the size means trying again
    // with twice the room: 260, 520, 1040 and so on.
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace brivel::platform::win32
