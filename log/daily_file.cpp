#include "log/daily_file.h"

#include <cstdio>

namespace brivel::log {

DailyFile::DailyFile(std::string dir, std::string name, Clock now)
    : dir_(std::move(dir)), name_(std::move(name)), now_(std::move(now)) {}

std::string DailyFile::PathFor(platform::TimePoint t) const {
  auto lt = platform::ToLocalTime(t);
  char date[16];
  std::snprintf(date, sizeof(date), ".%04d%02d%02d", lt.year, lt.month, lt.day);
  return dir_ + "/log/" + name_ + date + ".log";
}

brivel::Error DailyFile::Write(std::string_view bytes) {
  auto now = now_();
  std::string path = PathFor(now);
  if (!file_ || path != open_path_) {
    // The agent's own directory, closed to standard users.
    if (auto err = platform::CreateDirectories(dir_ + "/log", true)) return err;
    auto opened = platform::File::Open(path, platform::OpenMode::kAppend);
    if (!opened.ok()) return opened.error();
    file_ = std::move(opened).value();
    open_path_ = path;
    // Done inline rather than in the background: it is a short directory
    // walk, and a process that ends right away still gets it done.
    RemoveExpired(now);
  }
  return file_->Write(bytes);
}

void DailyFile::RemoveExpired(platform::TimePoint now) const {
  std::string dir = dir_ + "/log";
  auto entries = platform::ListDirectory(dir);
  if (!entries.ok()) return;
  const std::string prefix = name_ + ".";
  const std::string suffix = ".log";
  for (const auto& e : entries.value()) {
    const std::string& n = e.name;
    if (e.is_directory || n.size() < prefix.size() + suffix.size() || n.rfind(prefix, 0) != 0 ||
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string path = dir + "/" + n;
    auto info = platform::Stat(path);
    if (info.ok() && now - info.value().modified > kMaxAge) Discard(platform::RemoveFile(path));
  }
}

}  // namespace brivel::log
