// The file helpers both backends build from the same calls.
#include "platform/files.h"

#include <optional>

namespace brivel::platform {

namespace {

// What the path is; none when it cannot be read. A NUL would end the path
// early on Windows: never the file meant.
std::optional<FileInfo> StatOf(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto info = Stat(path);
  if (!info.ok()) return std::nullopt;
  return std::move(info).value();
}

}  // namespace

bool Exists(std::string_view path) { return StatOf(path).has_value(); }

bool IsDirectory(std::string_view path) {
  auto info = StatOf(path);
  return info && info->is_directory;
}

bool IsFile(std::string_view path) {
  auto info = StatOf(path);
  return info && !info->is_directory;
}

Result<std::string> ReadFile(std::string_view path) {
  auto file = File::Open(path, OpenMode::kRead);
  if (!file.ok()) return file.error();
  std::string data;
  char buffer[65536];
  for (;;) {
    auto n = file.value().Read(buffer, sizeof buffer);
    if (!n.ok()) return n.error();
    if (n.value() == 0) return data;
    data.append(buffer, n.value());
  }
}

}  // namespace brivel::platform
