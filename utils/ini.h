// INI files as Windows and the agent's data files write them: sections in
// brackets, "key=value" lines, comments starting with ";" or "#". Names are
// compared exactly; a missing section or key reads as empty.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::utils {

class IniFile;
Result<IniFile> ParseIni(std::string_view text);

class IniSection {
 public:
  // The key's value; empty when the key is missing.
  std::string Value(std::string_view key) const;
  bool HasKey(std::string_view key) const { return keys_.find(key) != keys_.end(); }

 private:
  friend Result<IniFile> ParseIni(std::string_view text);
  std::map<std::string, std::string, std::less<>> keys_;
};

class IniFile {
 public:
  // The section; an empty one when it is missing. Keys before the first
  // header belong to the section named "".
  const IniSection& Section(std::string_view name) const;
  bool HasSection(std::string_view name) const { return sections_.find(name) != sections_.end(); }

 private:
  friend Result<IniFile> ParseIni(std::string_view text);
  std::map<std::string, IniSection, std::less<>> sections_;
};

// Parses INI text. Blanks around names and values are dropped, one pair of
// double quotes around a value is removed, a later key overrides an earlier
// one and a repeated section continues the first. A UTF-8 byte-order mark is
// skipped. Fails with error 13 (invalid data) naming the line for a line
// that is neither blank, a comment, a "[section]" header nor "key=value".
Result<IniFile> ParseIni(std::string_view text);

// Parses the bytes of an INI file: UTF-16LE after its byte-order mark, as
// some Windows files are, UTF-8 otherwise. Returns the parse error.
Result<IniFile> DecodeIni(std::string_view bytes);

// Reads and parses the file at `path` (UTF-8, or UTF-16LE with its
// byte-order mark, as some Windows files are). Returns the read error as the
// platform gives it, or the parse error.
Result<IniFile> LoadIni(std::string_view path);

}  // namespace brivel::utils
