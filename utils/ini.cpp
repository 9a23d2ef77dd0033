/*
 * Parses INI text into sections of key and value pairs. Loading reads the file, decoding turns
 * marked UTF-16LE into UTF-8, and the parser then works line by line, with the current section
 * deciding where a key goes. The first malformed line ends the parse with its number.
 */
#include "utils/ini.h"

#include "platform/files.h"
#include "platform/little_endian.h"
#include "platform/text_encoding.h"
#include "platform/win_errors.h"

namespace brivel::utils {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view s) {
  // The length check keeps a lone quote from counting as both ends. Only one pair is removed.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

Error BadLine(size_t number, std::string_view why) {
  return Error::System(win_error::kInvalidData, "ini line " + std::to_string(number) + ": " + std::string(why));
}

// UTF-16LE after its byte-order mark, as UTF-8.
std::string FromUtf16Le(std::string_view bytes) {
  const std::span data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::u16string units;
  units.reserve(data.size() / 2);
  // An odd last byte is dropped, as it makes no full unit.
  for (size_t i = 0; i + 1 < data.size(); i += 2) units.push_back(static_cast<char16_t>(platform::LittleEndian16(data, i)));
  return platform::Utf16ToUtf8(units);
}

}  // namespace

std::string IniSection::Value(std::string_view key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? std::string() : it->second;
}

const IniSection& IniFile::Section(std::string_view name) const {
  // Static, so the returned reference stays valid for a missing section.
  static const IniSection kEmpty;
  auto it = sections_.find(name);
  return it == sections_.end() ? kEmpty : it->second;
}

Result<IniFile> ParseIni(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  IniFile ini;
  // Keys before the first header belong to the section with the empty name.
  IniSection* section = &ini.sections_[""];
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    // Comments must fill the line; in "a=1 ;x" the value is "1 ;x".
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return BadLine(number, "section header without ]");
      // A repeated header continues the earlier section, and a repeated key there replaces the
      // older value.
      section = &ini.sections_[std::string(Trim(line.substr(1, line.size() - 2)))];
      continue;
    }
    // The first "=" splits, so "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return BadLine(number, "no = in key line");
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) return BadLine(number, "empty key name");
    // Trimmed before unquoting, so blanks inside the quotes survive.
    section->keys_[std::string(key)] = std::string(Unquote(Trim(line.substr(eq + 1))));
  }
  return ini;
}

Result<IniFile> DecodeIni(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE") return ParseIni(FromUtf16Le(bytes.substr(2)));
  return ParseIni(bytes);
}

Result<IniFile> LoadIni(std::string_view path) {
  auto bytes = platform::ReadFile(path);
  if (!bytes.ok()) return bytes.error();
  return DecodeIni(bytes.value());
}

}  // namespace brivel::utils
