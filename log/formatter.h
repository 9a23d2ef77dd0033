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

// `text` with its control bytes written as \xNN (as utils::PrintableValue
// writes them), whole and with its backslashes as they are: what the
// formatter does to every message, so no text can start a record of its own.
std::string WithoutControlBytes(std::string_view text);

// The code-page step of messages: unchanged on locale 1033, otherwise taken
// as GBK and converted (unchanged when the conversion fails).
std::string ResolveErrorCodes(const std::string& text);

// CustomLogTextFormatter: fills a record for `level` and `message` from the
// running process, the ISO flag and the agent clock, applying the code-page
// step to the message.
std::string CustomLogTextFormatter(std::string_view level, std::string_view message);

}  // namespace brivel::log
