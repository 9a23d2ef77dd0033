// The record line: "[pid=%d,iso=%d][%s][%v][%s] %s\r\n".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace brivel::log {

struct Record {
  uint32_t pid = 0;
  bool iso = false;
  platform::LocalTime local;  // the record's time, local
  int64_t unix_ms = 0;        // milliseconds since 1970-01-01 UTC
  std::string_view level;     // "info" or "error"
  std::string_view message;   // after the code-page step
};

// Never fails. The message is kept byte for byte (no trimming) except its
// control bytes, written as \xNN: one record is always one line.
std::string FormatRecord(const Record& record);

// CustomLogTextFormatter: fills a record for `level` and `message` from the
// running process, the ISO flag and the agent clock, applying the code-page
// step to the message.
std::string CustomLogTextFormatter(std::string_view level, std::string_view message);

}  // namespace brivel::log
