#include "log/formatter.h"

#include <cstdio>

#include "other/check_iso.h"
#include "platform/system_info.h"
#include "platform/text_encoding.h"

namespace brivel::log {

std::string WithoutControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof(buf), "\\x%02X", c);
    out += buf;
  }
  return out;
}

std::string ResolveErrorCodes(const std::string& text) {
  if (platform::SystemDefaultLcid() == 1033) return text;
  auto utf8 = platform::GbkToUtf8(text);
  return utf8.ok() ? std::move(utf8).value() : text;
}

std::string FormatRecord(const Record& r) {
  char head[160];
  std::snprintf(head, sizeof(head), "[pid=%u,iso=%d][%04d/%02d/%02d %02d:%02d:%02d][%lld][", r.pid,
                r.iso ? 1 : 0, r.local.year, r.local.month, r.local.day, r.local.hour, r.local.minute,
                r.local.second, static_cast<long long>(r.unix_ms));
  std::string line = head;
  line.append(r.level);
  line += "] ";
  // Messages carry outside text (tool output, error bodies, ids): made
  // printable here, once, a CR LF in them cannot start a record of its own.
  line.append(WithoutControlBytes(r.message));
  line += "\r\n";
  return line;
}

std::string CustomLogTextFormatter(std::string_view level, std::string_view message) {
  auto now = platform::Now();
  std::string text = ResolveErrorCodes(std::string(message));
  Record r;
  r.pid = platform::ProcessId();
  r.iso = other::IsIsoMode();
  r.local = platform::ToLocalTime(now);
  r.unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  r.level = level;
  r.message = text;
  return FormatRecord(r);
}

}  // namespace brivel::log
