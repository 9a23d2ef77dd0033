// The daily log file: dir/log/name.YYYYMMDD.log, a new file at each local
// midnight, files of the pattern older than 30 days removed when a file is
// opened.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"

namespace brivel::log {

class DailyFile {
 public:
  using Clock = std::function<platform::TimePoint()>;
  static constexpr std::chrono::hours kMaxAge{720};

  // `dir` is D of D + "/log/" + name; `now` is the agent clock.
  DailyFile(std::string dir, std::string name, Clock now = platform::Now);

  // Writes one record with one write. A file that cannot be opened loses the
  // record and returns the error; the next record tries again.
  brivel::Error Write(std::string_view bytes);

  // The path for the local day of `t`, with its mixed separators.
  std::string PathFor(platform::TimePoint t) const;

 private:
  void RemoveExpired(platform::TimePoint now) const;

  std::string dir_;
  std::string name_;
  Clock now_;
  std::string open_path_;
  std::optional<platform::File> file_;
};

}  // namespace brivel::log
