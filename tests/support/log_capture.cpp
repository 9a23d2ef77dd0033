/*
 * Gathers log records in a string through the log's testing sink, set for the object's lifetime; a
 * mutex guards the string.
 */
#include "tests/support/log_capture.h"

#include "log/brivellog.h"

namespace brivel::testing {

LogCapture::LogCapture() {
  log::SetRecordSinkForTesting([this](std::string_view line) {
    std::lock_guard lock(mu_);
    text_.append(line);
  });
}

// The sink holds this, so it must not outlive the object.
LogCapture::~LogCapture() { log::SetRecordSinkForTesting(nullptr); }

std::string LogCapture::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

std::vector<std::string> LogCapture::Records(const LogReading& how) const { return RecordsOfText(Text(), how); }

}  // namespace brivel::testing
