// The file helpers both backends build from the same calls.
#include "platform/files.h"

namespace brivel::platform {

bool IsDirectory(std::string_view path) {
  // A NUL would end the path early on Windows: never the directory meant.
  if (path.find('\0') != std::string_view::npos) return false;
  auto info = Stat(path);
  return info.ok() && info.value().is_directory;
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
