/*
 * Cuts a backslash-separated path into owned copies of its names.
 */
#include "platform/common/key_path.h"

namespace brivel::platform {

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    // After the last piece this is size() + 1, which ends the loop.
    start = end + 1;
  }
  return parts;
}

}  // namespace brivel::platform
