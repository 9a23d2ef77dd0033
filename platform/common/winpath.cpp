/*
 * Cleans and joins Windows paths as text alone, without asking the file system. Cleaning sets the
 * volume aside, folds the remaining components on a stack and rebuilds them with single
 * backslashes. Joining only appends, so its result stays uncleaned until Clean() is called on it.
 */
#include "platform/winpath.h"

#include <cctype>
#include <vector>

namespace brivel::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the volume: "C:" or a UNC prefix "\\host\share".
size_t VolumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) return 2;
  if (p.size() >= 3 && IsSeparator(p[0]) && IsSeparator(p[1]) && !IsSeparator(p[2])) {
    size_t host_end = 2;
    while (host_end < p.size() && !IsSeparator(p[host_end])) ++host_end;
    if (host_end >= p.size()) return p.size();
    size_t share_end = host_end + 1;
    while (share_end < p.size() && !IsSeparator(p[share_end])) ++share_end;
    return share_end;
  }
  return 0;
}

}  // namespace

std::string CleanWinPath(std::string_view path) {
  size_t vol_len = VolumeLength(path);
  std::string volume(path.substr(0, vol_len));
  for (char& c : volume)
    if (c == '/') c = '\\';
  std::string_view rest = path.substr(vol_len);
  // Without a separator after the volume, leading ".." parts have to stay: "C:..\a" is kept as it
  // is, while "C:\..\a" becomes "C:\a".
  bool rooted = !rest.empty() && IsSeparator(rest[0]);

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    std::string_view part = rest.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }

  std::string out = volume;
  if (rooted) out += '\\';
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += parts[k];
  }
  // A drive volume has exactly two characters, a UNC one at least three. With nothing else left,
  // "" becomes "." and "C:" becomes "C:.", but "\\host\share" stays bare.
  bool unc = volume.size() > 2;
  if (parts.empty() && !rooted && !unc) out += '.';
  return out;
}

WinPath WinPath::operator/(std::string_view name) const {
  if (path_.empty() || name.empty()) return WinPath(path_.empty() ? name : std::string_view(path_));
  WinPath joined(path_);
  if (!IsSeparator(path_.back())) joined.path_ += '\\';
  joined.path_ += name;
  return joined;
}

// An empty path stays empty here, where CleanWinPath would give ".".
WinPath WinPath::Clean() const { return path_.empty() ? WinPath() : WinPath(CleanWinPath(path_)); }

}  // namespace brivel::platform
