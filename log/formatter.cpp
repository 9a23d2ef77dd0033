#include "log/formatter.h"

#include <cstdio>

#include "other/check_iso.h"
#include "platform/system_info.h"
#include "utils/execute_script.h"
#include "utils/value_form.h"

namespace brivel::log {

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
  line.append(utils::WithoutControlBytes(r.message));
  line += "\r\n";
  return line;
}

std::string CustomLogTextFormatter(std::string_view level, std::string_view message) {
  auto now = platform::Now();
  std::string text = utils::ResolveErrorCodes(std::string(message));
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
