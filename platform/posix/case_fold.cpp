#include "platform/posix/case_fold.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace brivel::platform::posix {
namespace {

// The case mapping of glibc's built-in C.UTF-8, whatever locale the process
// runs in; null when the C library lacks it (ASCII is still folded).
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Decodes one well-formed UTF-8 sequence of the Basic Multilingual Plane at
// `s[i]`; its length, or 0 when there is none there.
size_t DecodeBmp(std::string_view s, size_t i, uint32_t& cp) {
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80; };
  const uint8_t b = static_cast<uint8_t>(s[i]);
  if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
    cp = ((b & 0x1Fu) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
    cp = ((b & 0x0Fu) << 12) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 6) | (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
    // Overlong forms and surrogates are not characters.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  return 0;
}

void Encode(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::string FoldCase(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = static_cast<uint8_t>(c) < 0x80 || Utf8Locale() == nullptr ? 0 : DecodeBmp(name, i, cp);
    if (len == 0) {
      out += c;
      ++i;
      continue;
    }
    auto upper = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), Utf8Locale()));
    // One UTF-16 unit maps to one.
    if (upper > 0xFFFF || (upper >= 0xD800 && upper <= 0xDFFF)) upper = cp;
    Encode(upper, out);
    i += len;
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

}  // namespace brivel::platform::posix
