// Lexical handling of Windows paths; no file system access.
#pragma once

#include <string>
#include <string_view>

namespace brivel::platform {

// Cleans a Windows path lexically: both separators become '\', repeated
// separators collapse, "." elements go and ".." removes the element before
// it (never above the root). An empty path gives ".".
std::string CleanWinPath(std::string_view path);

// A Windows path put together from a directory and the names below it.
class WinPath {
 public:
  WinPath() = default;
  explicit WinPath(std::string_view path) : path_(path) {}

  // `name` below this path, after one backslash; none is added after a
  // trailing separator ("C:\" / "x" is "C:\x"). Below an empty path it is
  // `name` alone; an empty `name` leaves the path as it is.
  WinPath operator/(std::string_view name) const;
  // The path cleaned as CleanWinPath does; an empty path stays empty.
  WinPath Clean() const;

  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

}  // namespace brivel::platform
