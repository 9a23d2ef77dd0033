/*
 * Converts between hive text and a HiveTree. Parsing first joins continued lines and drops
 * comments, then reads each logical line with a Cursor as a key or a value, which is added to the
 * key named last. Formatting goes the other way and picks a readable form when parsing it would
 * store the same bytes, falling back to hexadecimal. Both directions share the escape rules and
 * the line continuation, so a change to one side needs the matching change on the other.
 */
#include "tools/hivegen/hive_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>

#include "platform/common/regf_values.h"

namespace brivel::hivegen {
namespace {

// Works byte by byte with the C library's current locale. The cast to unsigned char is needed
// because toupper is undefined for negative values other than EOF.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Line {
  size_t number;
  std::string text;
};

// Physical lines joined where one ends in a backslash; comments and blank
// lines dropped.
std::vector<Line> LogicalLines(std::string_view text) {
  std::vector<Line> out;
  size_t number = 0;
  bool continuing = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    std::string_view line = Trim(raw);
    // Comments and blanks are dropped only between logical lines. After a trailing backslash the
    // next line is always joined, even if it starts with '#'; a blank one adds nothing and ends
    // the join.
    if (!continuing && (line.empty() || line.front() == ';' || line.front() == '#')) continue;
    // Trim has already removed trailing blanks and a carriage return, so a backslash followed by
    // them still continues the line. "hex:01,\" and "  02" become "hex:01,02".
    bool more = !line.empty() && line.back() == '\\';
    if (more) line.remove_suffix(1);
    if (continuing) {
      out.back().text += line;
    } else {
      // Keeps the number of the first physical line, which error messages then name.
      out.push_back({number, std::string(line)});
    }
    continuing = more;
  }
  return out;
}

// Reads forward through text it does not own. pos_ never passes the end, which Take relies on,
// since substr throws for a start beyond it. Take moves only on a match, while the other readers
// may stop midway when they fail.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool Done() const { return pos_ >= s_.size(); }
  char Peek() const { return Done() ? '\0' : s_[pos_]; }
  void SkipSpace() {
    while (!Done() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool Take(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // A quoted string with \\ and \" escapes.
  Result<std::string> Quoted() {
    if (!Take("\"")) return Error::Text("expected '\"'");
    std::string out;
    while (!Done()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        // Peek gives '\0' at the end of the text, so a lone final backslash is refused here as
        // well.
        char e = Peek();
        if (e != '\\' && e != '"') return Error::Text("unknown escape \\" + std::string(1, e) + " (only \\\\ and \\\")");
        ++pos_;
        out += e;
      } else {
        out += c;
      }
    }
    return Error::Text("unterminated string");
  }
  // 1 to `max` hexadecimal digits.
  Result<uint64_t> Hex(size_t max) {
    size_t start = pos_;
    uint64_t v = 0;
    while (!Done() && std::isxdigit(static_cast<unsigned char>(s_[pos_])) && pos_ - start < max) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_++])));
      // "1f" gives 1 * 16 + 15 = 31. The largest limit passed in is 16 digits, which just fills 64
      // bits.
      v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (pos_ == start) return Error::Text("expected hexadecimal digits");
    // A further digit is an error rather than left for the caller: Hex(2) on "abc" fails instead
    // of giving ab.
    if (!Done() && std::isxdigit(static_cast<unsigned char>(s_[pos_])))
      return Error::Text("more than " + std::to_string(max) + " hexadecimal digits");
    return v;
  }
  // Comma-separated two-digit hexadecimal bytes; none is an empty value.
  Result<std::vector<uint8_t>> Bytes() {
    std::vector<uint8_t> out;
    SkipSpace();
    if (Done()) return out;
    while (true) {
      SkipSpace();
      auto b = Hex(2);
      if (!b.ok()) return b.error();
      out.push_back(static_cast<uint8_t>(b.value()));
      SkipSpace();
      // A comma must be followed by another byte, so "01," fails in Hex. A single digit is
      // accepted, "a" being the byte 0a.
      if (!Take(",")) return out;
    }
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// The prefix chooses the type, and Take consumes it on a match. The hex(N): form stores any type
// number with the bytes as given, without checking that they suit the type.
Result<HiveValue> ParseData(Cursor& c) {
  HiveValue v;
  if (c.Peek() == '"') {
    auto s = c.Quoted();
    if (!s.ok()) return s.error();
    v.type = kRegSz;
    v.data = platform::EncodeSz(s.value());
  } else if (c.Take("expand:")) {
    auto s = c.Quoted();
    if (!s.ok()) return s.error();
    v.type = kRegExpandSz;
    v.data = platform::EncodeSz(s.value());
  } else if (c.Take("multi:")) {
    std::vector<std::string> list;
    c.SkipSpace();
    // The end is tested before each string, so "multi:" alone gives an empty list and a comma
    // after the last string is accepted.
    while (!c.Done()) {
      auto s = c.Quoted();
      if (!s.ok()) return s.error();
      list.push_back(s.value());
      c.SkipSpace();
      if (!c.Take(",")) break;
      c.SkipSpace();
    }
    auto data = platform::EncodeMultiSz(list);
    // An empty string inside a multi-string would read back as the end of the list.
    if (!data.ok()) return Error::Text("multi: strings must not be empty");
    v.type = kRegMultiSz;
    v.data = data.value();
  } else if (c.Take("dword:")) {
    auto n = c.Hex(8);
    if (!n.ok()) return n.error();
    v.type = kRegDword;
    v.data = platform::EncodeDword(static_cast<uint32_t>(n.value()));
  } else if (c.Take("qword:")) {
    auto n = c.Hex(16);
    if (!n.ok()) return n.error();
    v.type = kRegQword;
    v.data = platform::EncodeQword(n.value());
  } else if (c.Take("hex:")) {
    auto b = c.Bytes();
    if (!b.ok()) return b.error();
    v.type = kRegBinary;
    v.data = b.value();
  } else if (c.Take("hex(")) {
    auto t = c.Hex(8);
    if (!t.ok()) return t.error();
    if (!c.Take("):")) return Error::Text("expected '):' after the type of hex(");
    auto b = c.Bytes();
    if (!b.ok()) return b.error();
    v.type = static_cast<uint32_t>(t.value());
    v.data = b.value();
  } else {
    return Error::Text("unknown value form (use \"text\", expand:, multi:, dword:, qword:, hex: or hex(N):)");
  }
  c.SkipSpace();
  // Catches leftovers of every form, such as the "x" in "dword:1 x".
  if (!c.Done()) return Error::Text("unexpected text after the value");
  return v;
}

Result<HiveValue> ParseValueLine(const std::string& line) {
  Cursor c(line);
  std::string name;
  // With '@' the name stays empty, which stands for the default value.
  if (!c.Take("@")) {
    auto q = c.Quoted();
    if (!q.ok()) return q.error();
    name = q.value();
  }
  c.SkipSpace();
  if (!c.Take("=")) return Error::Text("expected '='");
  c.SkipSpace();
  auto v = ParseData(c);
  if (!v.ok()) return v.error();
  v.value().name = name;
  return v;
}

// The caller has seen the leading '['. A lone "[" fails the first test, so at least two characters
// remain for the substr. Outer backslashes are dropped: "[\A\B\]" gives "A\B", and "[\]" gives "",
// the root.
Result<std::string> ParseSection(const std::string& line) {
  if (line.back() != ']') return Error::Text("a key line must end with ']'");
  std::string_view path = std::string_view(line).substr(1, line.size() - 2);
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.find("\\\\") != std::string_view::npos) return Error::Text("empty key name in path");
  return std::string(path);
}

// A repeated name keeps its place in the list but takes the later spelling, type and data.
void PutValue(HiveKey& key, HiveValue value) {
  for (auto& v : key.values) {
    if (SameName(v.name, value.name)) {
      v = std::move(value);
      return;
    }
  }
  key.values.push_back(std::move(value));
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Quoted has no escape for line breaks, and the parser splits at them, so such strings must go out
// as hexadecimal.
bool Printable(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

std::string HexBytes(const std::vector<uint8_t>& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    // Starts a new line after 16 bytes, with the comma before the backslash, so LogicalLines joins
    // it into one list again. 17 bytes give one break, before the last.
    if (i > 0) out += (i % 16 == 0) ? ",\\\n  " : ",";
    std::snprintf(buf, sizeof(buf), "%02x", data[i]);
    out += buf;
  }
  return out;
}

// The readable form when the bytes are exactly what it would store.
std::string FormatData(const HiveValue& v) {
  char buf[32];
  if (v.type == kRegSz || v.type == kRegExpandSz) {
    std::string text = platform::DecodeSz(v.data);
    // Encodes the decoded text again and compares. On a mismatch control falls through to the
    // hex(N): form below, which keeps the exact bytes.
    if (Printable(text) && platform::EncodeSz(text) == v.data)
      return (v.type == kRegExpandSz ? "expand:" : "") + Quote(text);
  } else if (v.type == kRegMultiSz) {
    auto list = platform::DecodeMultiSz(v.data);
    auto again = platform::EncodeMultiSz(list);
    bool printable = true;
    for (const auto& s : list) printable = printable && Printable(s);
    if (printable && again.ok() && again.value() == v.data) {
      std::string out = "multi:";
      for (size_t i = 0; i < list.size(); ++i) out += (i > 0 ? "," : "") + Quote(list[i]);
      return out;
    }
  } else if (v.type == kRegDword && v.data.size() == 4) {
    std::snprintf(buf, sizeof(buf), "dword:%08llx",
                  static_cast<unsigned long long>(platform::DecodeInteger(v.data).value()));
    return buf;
  } else if (v.type == kRegQword && v.data.size() == 8) {
    std::snprintf(buf, sizeof(buf), "qword:%016llx",
                  static_cast<unsigned long long>(platform::DecodeInteger(v.data).value()));
    return buf;
  } else if (v.type == kRegBinary) {
    return "hex:" + HexBytes(v.data);
  }
  // Takes what no branch above returned, including a dword that is not 4 bytes long. The prefix is
  // at most 14 characters, and its type has up to 8 digits, the limit ParseData sets.
  std::snprintf(buf, sizeof(buf), "hex(%x):", v.type);
  return buf + HexBytes(v.data);
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

Result<HiveTree> ParseHiveText(std::string_view text) {
  HiveTree tree;
  std::map<std::string, size_t> index;  // upper-case path -> position in tree
  size_t current = SIZE_MAX;  // index: the tree grows while parsing
  bool first = true;
  for (const Line& line : LogicalLines(text)) {
    auto fail = [&](const Error& e) { return Error::Text("line " + std::to_string(line.number) + ": " + e.message()); };
    // The header line of a .reg file is accepted only as the first logical line; further down it
    // is an error.
    if (first && line.text.rfind("Windows Registry Editor", 0) == 0) {
      first = false;
      continue;
    }
    first = false;
    if (line.text.front() == '[') {
      auto path = ParseSection(line.text);
      if (!path.ok()) return fail(path.error());
      // emplace changes nothing when the key is known, so "[SOFTWARE]" after "[Software]" goes on
      // with the first entry and its spelling.
      auto [it, added] = index.emplace(Upper(path.value()), tree.size());
      if (added) tree.push_back({path.value(), {}});
      current = it->second;
    } else if (line.text.front() == '"' || line.text.front() == '@') {
      if (current == SIZE_MAX) return fail(Error::Text("value before the first [key] line"));
      auto value = ParseValueLine(line.text);
      if (!value.ok()) return fail(value.error());
      PutValue(tree[current], std::move(value).value());
    } else {
      return fail(Error::Text("expected a [key] line, a \"name\"= or @= value line, or a comment"));
    }
  }
  return tree;
}

std::string FormatHiveText(const HiveTree& tree) {
  std::string out;
  for (const auto& key : tree) {
    // An empty root holds nothing worth a line. Other keys without values are printed, or they
    // would be lost on parsing.
    if (key.path.empty() && key.values.empty()) continue;
    if (!out.empty()) out += "\n";
    out += "[" + (key.path.empty() ? std::string("\\") : key.path) + "]\n";
    for (const auto& v : key.values) out += (v.name.empty() ? "@" : Quote(v.name)) + "=" + FormatData(v) + "\n";
  }
  return out;
}

}  // namespace brivel::hivegen
