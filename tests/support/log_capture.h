// The agent's records, captured in-process: while a LogCapture lives, every
// record goes to it alone (no log file, no serial console), as the line the
// agent would write.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/log_records.h"

namespace brivel::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record line so far, CR LF included.
  std::string Text() const;
  // The records as "level message", read as LogRecords reads the files.
  std::vector<std::string> Records(const LogReading& how = {}) const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace brivel::testing
