#include "log/formatter.h"

#include <algorithm>
#include <cstdio>

#include "other/check_iso.h"
#include "platform/system_info.h"
#include "platform/text_encoding.h"

namespace brivel::log {

namespace {

// The longest record line, CR LF included, and the room kept for the
// marker of a cut message.
constexpr size_t kMaxRecordBytes = 64 * 1024;
constexpr size_t kMarkerRoom = 48;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence at the start of `text`: the lead byte's
// length when its continuation bytes follow, otherwise 1 (a stray byte).
size_t SequenceLength(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
  if (n > text.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) return 1;
  return n;
}

// Line breaks of Unicode-aware readers beyond the control bytes: U+0085
// (NEL), U+2028 and U+2029.
bool IsUnicodeBreak(std::string_view seq) {
  return seq == "\xC2\x85" || seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9";
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "\\x%02X", static_cast<unsigned char>(ch));
    out += buf;
  }
}

// Appends the printable form of `text` to `out` while `out` stays within
// `limit` bytes, a character or an escape whole or not at all; returns how
// many bytes of `text` went in.
size_t AppendPrintable(std::string& out, std::string_view text, size_t limit) {
  size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    const size_t n = c < 0x80 ? 1 : SequenceLength(text.substr(at));
    const std::string_view seq = text.substr(at, n);
    const bool escape = c < 0x20 || c == 0x7F || IsUnicodeBreak(seq);
    if (out.size() + (escape ? 4 * n : n) > limit) break;
    if (escape) AppendEscaped(out, seq);
    else out.append(seq);
    at += n;
  }
  return at;
}

}  // namespace

std::string WithoutControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  (void)AppendPrintable(out, text, std::string::npos);  // no limit: it all goes in
  return out;
}

std::string BoundedPrintable(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  const size_t kept = AppendPrintable(out, text, limit > kMarkerRoom ? limit - kMarkerRoom : 0);
  if (kept == text.size()) return out;
  // The rest may still fit in the room kept for the marker.
  const size_t cut_at = out.size();
  if (AppendPrintable(out, text.substr(kept), limit) == text.size() - kept) return out;
  out.resize(cut_at);
  out += " ... [" + std::to_string(text.size() - kept) + " bytes cut]";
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
  // printable here, once, a CR LF in them cannot start a record of its own;
  // and cut, so one record cannot hold up the serial console for minutes.
  line.append(BoundedPrintable(r.message, kMaxRecordBytes - line.size() - 2));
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
