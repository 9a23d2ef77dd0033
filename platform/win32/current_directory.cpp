// The process's working directory.
#include <vector>

#include "platform/process.h"
#include "platform/win32/win32_util.h"

namespace brivel::platform {

Result<std::string> CurrentDirectory() {
  // Without a buffer the call counts the terminating null; with one it does not. "C:\a" gives n =
  // 5, then got = 4.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return win32::LastError("GetCurrentDirectory");
  std::vector<wchar_t> buf(n);
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  // A result of n or more means the directory's path grew between the two calls.
  if (got == 0 || got >= n) return win32::LastError("GetCurrentDirectory");
  return win32::Narrow(std::wstring_view(buf.data(), got));
}

Error SetCurrentDirectory(std::string_view path) {
  if (win32::HasNul(path)) return win32::NulInPath("SetCurrentDirectory");
  if (!SetCurrentDirectoryW(win32::Wide(path).c_str())) return win32::LastError("SetCurrentDirectory", path);
  return Error();
}

}  // namespace brivel::platform
