/*
 * Checks that a string has the form expected of a kind of value, and makes text fit for messages
 * and XML. CheckForms and CheckedDriveLetter go through CheckForm, which asks HasForm for the
 * verdict; HasForm refuses option-like values first and then picks one predicate by the ValueForm.
 * On a refusal CheckForm builds the error from FormName and PrintableValue. The predicates keep no
 * state and look at the text alone, so a value that passes need not exist or be reachable. A new
 * ValueForm needs a case in both switches.
 */
#include "utils/value_form.h"

#include <cstdio>

#include "platform/win_errors.h"

namespace brivel::utils {
namespace {

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not mistaken for negative values
// below 0x20.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscaped(std::string& out, unsigned char c) {
  // An escape is four characters and a NUL: a line feed becomes \x0A.
  char buf[8];
  std::snprintf(buf, sizeof(buf), "\\x%02X", c);
  out += buf;
}

// These tests cover ASCII only and do not depend on the locale, unlike isdigit and isalpha.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A decimal number of 1 to `max_digits` digits not above `max`.
bool IsNumber(std::string_view s, size_t max_digits, unsigned long max) {
  // Leading zeros count towards the length: with three digits allowed, "007" passes and "0007"
  // does not.
  if (s.empty() || s.size() > max_digits) return false;
  unsigned long n = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  return n <= max;
}

bool IsIpv4(std::string_view s) {
  for (int i = 0; i < 4; ++i) {
    // The first three numbers must end at a dot, and the fourth takes all that is left. "10.0.0"
    // fails for want of a third dot; "10.0.0.1.5" fails because its last part, "1.5", is not a
    // number.
    size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos || !IsNumber(s.substr(0, dot), 3, 255)) return false;
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return s.empty();
}

bool IsMac(std::string_view s) {
  // Six pairs of hex digits and five colons make 17 characters, with the colons at indexes 2, 5,
  // 8, 11 and 14.
  if (s.size() != 17) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i % 3 == 2 ? s[i] != ':' : !IsHex(s[i])) return false;
  }
  return true;
}

// A value a tool could take for one of its options ("-ato", "/delete").
bool LooksLikeOption(std::string_view s) { return !s.empty() && (s.front() == '-' || s.front() == '/'); }

// Each entry of a server list is a host name, so none may look like an option.
bool IsHostName(std::string_view s) {
  if (s.empty() || s.size() > 255 || LooksLikeOption(s)) return false;
  // Only the characters are checked, so a dotted IPv4 address passes as a host name too.
  for (char c : s) {
    if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// Windows keeps the computer name within the 15 characters NetBIOS allows
// and refuses a name of digits only.
bool IsComputerName(std::string_view s) {
  if (s.empty() || s.size() > 15) return false;
  bool letter_or_hyphen = false;
  for (char c : s) {
    if (!IsLetter(c) && !IsDigit(c) && c != '-') return false;
    letter_or_hyphen = letter_or_hyphen || !IsDigit(c);
  }
  return letter_or_hyphen;
}

bool IsHostList(std::string_view s) {
  if (s.size() > 4096) return false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view entry = s.substr(0, comma);
    // Empty entries are skipped, so "a,,b" and an empty list pass. HasForm sees only the start of
    // the whole list; in "a,-b" it is IsHostName that refuses the second entry.
    if (!entry.empty() && !IsHostName(entry)) return false;
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

bool IsHostWithPort(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return IsHostName(s);
  std::string_view port = s.substr(colon + 1);
  // A second colon lands in the port and fails IsNumber, so IPv6 literals are refused. The last
  // test refuses port zero however it is written, "0" or "000".
  return IsHostName(s.substr(0, colon)) && IsNumber(port, 5, 65535) && port.find_first_not_of('0') != port.npos;
}

// Characters Windows allows in a file name that no shell acts on.
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '_' || c == '.'; }

bool IsFolderName(std::string_view s) {
  if (s.empty() || s.size() > 255 || s == "." || s == "..") return false;
  for (char c : s) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

bool IsInfName(std::string_view s) {
  // The length test refuses a bare ".inf", which has no name before the extension.
  if (!IsFolderName(s) || s.size() <= 4) return false;
  std::string_view ext = s.substr(s.size() - 4);
  // Setting bit 0x20 lower-cases an ASCII letter, so "a.INF" passes as well.
  return ext[0] == '.' && (ext[1] | 0x20) == 'i' && (ext[2] | 0x20) == 'n' && (ext[3] | 0x20) == 'f';
}

bool IsTimeZoneName(std::string_view s) {
  // Blanks are allowed inside the name but not at either end.
  if (s.empty() || s.size() > 128 || s.front() == ' ' || s.back() == ' ') return false;
  for (char c : s) {
    if (!IsLetter(c) && !IsDigit(c) && c != ' ' && c != '.' && c != '-' && c != '+' && c != '(' && c != ')')
      return false;
  }
  return true;
}

bool IsVersion(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  while (true) {
    size_t dot = s.find('.');
    // A missing part is an empty number and fails, so "1..2" and "1.2." are refused.
    if (!IsNumber(s.substr(0, dot), 10, 4294967295UL)) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// Every component a folder name; "." and ".." cannot climb out of the drive.
bool IsPackagePath(std::string_view s) {
  // The length is tested first because the tests after it read the first three characters. The
  // shortest path that passes is like "C:\a".
  if (s.size() < 4 || s.size() > 260 || !IsLetter(s[0]) || s[1] != ':' || (s[2] != '\\' && s[2] != '/'))
    return false;
  s.remove_prefix(3);
  while (true) {
    size_t sep = s.find_first_of("\\/");
    // A doubled or trailing separator leaves an empty component, which IsFolderName refuses:
    // "C:\a\" fails.
    if (!IsFolderName(s.substr(0, sep))) return false;
    if (sep == std::string_view::npos) return true;
    s.remove_prefix(sep + 1);
  }
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsBuildNumber(std::string_view s) {
  if (s.size() > 20) return false;
  size_t dot = s.find('.');
  // At most one dot is accepted: in "1.2.3" the part after the first dot is "2.3", which is not
  // all digits. The parts are never converted, so only the total length bounds them.
  return IsDigits(s.substr(0, dot)) && (dot == std::string_view::npos || IsDigits(s.substr(dot + 1)));
}

bool IsWord(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool IsAccountName(std::string_view s) {
  constexpr std::string_view kForbidden = "\"/\\[]:;|=,+*?<>";
  size_t chars = 0;
  bool only_dots_and_blanks = true;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || kForbidden.find(c) != std::string_view::npos) return false;
    if (c != '.' && c != ' ') only_dots_and_blanks = false;
    // Continuation bytes of UTF-8 belong to the character before them.
    if ((u & 0xC0) != 0x80) ++chars;
  }
  // The limit counts characters, not bytes: 20 two-byte letters take 40 bytes and still pass.
  return chars >= 1 && chars <= 20 && !only_dots_and_blanks;
}

}  // namespace

std::string_view FormName(ValueForm form) {
  switch (form) {
    case ValueForm::kIpv4Address: return "IPv4 address";
    case ValueForm::kMask: return "network mask";
    case ValueForm::kGateway: return "gateway";
    case ValueForm::kDnsServer: return "DNS server";
    case ValueForm::kRouteDestination: return "route destination";
    case ValueForm::kPrefixLength: return "prefix length";
    case ValueForm::kMac: return "MAC address";
    case ValueForm::kHostName: return "host name";
    case ValueForm::kComputerName: return "computer name";
    case ValueForm::kHostList: return "server list";
    case ValueForm::kHostWithPort: return "server";
    case ValueForm::kDriveLetter: return "drive letter";
    case ValueForm::kInfName: return "INF name";
    case ValueForm::kFolderName: return "folder name";
    case ValueForm::kTimeZoneName: return "time-zone name";
    case ValueForm::kVersion: return "version";
    case ValueForm::kPackagePath: return "path";
    case ValueForm::kBuildNumber: return "build number";
    case ValueForm::kWord: return "word";
    case ValueForm::kAccountName: return "account name";
  }
  // Reached only for a number outside the enumeration.
  return "value";
}

bool HasForm(ValueForm form, std::string_view value) {
  // Values end up as tool arguments, where a leading "-" or "/" is an option.
  if (LooksLikeOption(value)) return false;
  // An empty value gets past the option test, so each predicate decides on it; only the server
  // list accepts one.
  switch (form) {
    case ValueForm::kIpv4Address:
    case ValueForm::kMask:
    case ValueForm::kGateway:
    case ValueForm::kDnsServer:
    case ValueForm::kRouteDestination: return IsIpv4(value);
    // "24" passes, "33" is above the range and "024" has too many digits.
    case ValueForm::kPrefixLength: return IsNumber(value, 2, 32);
    case ValueForm::kMac: return IsMac(value);
    case ValueForm::kHostName: return IsHostName(value);
    case ValueForm::kComputerName: return IsComputerName(value);
    case ValueForm::kHostList: return IsHostList(value);
    case ValueForm::kHostWithPort: return IsHostWithPort(value);
    case ValueForm::kDriveLetter: return value.size() == 1 && IsLetter(value[0]);
    case ValueForm::kInfName: return IsInfName(value);
    case ValueForm::kFolderName: return IsFolderName(value);
    case ValueForm::kTimeZoneName: return IsTimeZoneName(value);
    case ValueForm::kVersion: return IsVersion(value);
    case ValueForm::kPackagePath: return IsPackagePath(value);
    case ValueForm::kBuildNumber: return IsBuildNumber(value);
    case ValueForm::kWord: return IsWord(value);
    case ValueForm::kAccountName: return IsAccountName(value);
  }
  return false;
}

Error CheckForm(std::string_view plugin, ValueForm form, std::string_view value) {
  if (HasForm(form, value)) return Error();
  // The value is escaped before it enters the message, so a line break in it cannot split the
  // text.
  return Error::System(win_error::kInvalidParameter,
                       std::string(plugin) + " invalid " + std::string(FormName(form)) + ": " + PrintableValue(value));
}

Error CheckForms(std::string_view plugin, const std::vector<std::string>& params,
                 std::span<const std::pair<size_t, ValueForm>> forms) {
  // Stops at the first bad value. The caller must make sure that params holds every index named in
  // forms, since params[index] is not bounds-checked.
  for (const auto& [index, form] : forms)
    if (Error err = CheckForm(plugin, form, params[index])) return err;
  return Error();
}

Result<std::string> CheckedDriveLetter(std::string_view plugin, uint8_t letter) {
  // The byte is taken as a character code, so 67 gives "C" while 0 is refused and shown as \x00.
  std::string text(1, static_cast<char>(letter));
  if (auto err = CheckForm(plugin, ValueForm::kDriveLetter, text)) return err;
  return text;
}

std::string PrintableValue(std::string_view value, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    // Continuation bytes of UTF-8 belong to the character before them.
    if ((c & 0xC0) != 0x80 && chars++ == max_chars) {
      out += "...";
      break;
    }
    // The backslash is escaped too; otherwise a literal "\x0A" in the value would look like an
    // escaped line feed.
    if (IsControl(c) || c == '\\') AppendEscaped(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

Result<std::string> EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Both kinds of quotes are replaced, so the result also fits inside an attribute value.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // XML 1.0 has no way to write these control characters, not even as references, so the
        // whole text is refused rather than altered.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
          return Error::System(win_error::kInvalidData, "text cannot be placed in XML: " + PrintableValue(text));
        out += c;
    }
  }
  return out;
}

}  // namespace brivel::utils
