// The record line: "[pid=%d,iso=%d][%s][%v][%s] %s\r\n".
#pragma once

#include <cstddef>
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

// Never fails. The message is kept byte for byte (no trimming) except what
// WithoutControlBytes escapes, so one record is always one line, and it is
// cut (BoundedPrintable) so the line, CR LF included, is at most 64 KiB.
std::string FormatRecord(const Record& record);

// `text` with its control bytes (0x00-0x1F, 0x7F) and the bytes of the
// Unicode line breaks U+0085, U+2028 and U+2029 written as \xNN (as
// utils::PrintableValue writes control bytes), whole and with its
// backslashes as they are: what the formatter does to every message, so no
// text can start a record of its own, for a reader that splits at CR LF or
// at every Unicode line break alike.
std::string WithoutControlBytes(std::string_view text);

// WithoutControlBytes of `text` in at most `limit` bytes: when it does not
// fit, as much as fits followed by " ... [N bytes cut]", N the bytes of
// `text` left out. The cut never splits a UTF-8 sequence or an escape.
std::string BoundedPrintable(std::string_view text, size_t limit);

// The code-page step of messages: unchanged on locale 1033, otherwise taken
// as GBK and converted (unchanged when the conversion fails).
std::string ResolveErrorCodes(const std::string& text);

// CustomLogTextFormatter: fills a record for `level` and `message` from the
// running process, the ISO flag and the agent clock, applying the code-page
// step to the message.
std::string CustomLogTextFormatter(std::string_view level, std::string_view message);

}  // namespace brivel::log
