// Code pages through the system's own conversion tables.
#include "platform/text_encoding.h"

#include "platform/win32/win32_util.h"

namespace brivel::platform {
namespace {

constexpr UINT kGbk = 936;

// One GBK character (a lead byte and its trail byte) as UTF-16; empty when
// the pair has no mapping.
std::wstring GbkPair(const char* p) {
  wchar_t out[2];
  int n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, p, 2, out, 2);
  return n > 0 ? std::wstring(out, static_cast<size_t>(n)) : std::wstring();
}

// The careful path, taken only when the text holds invalid bytes: every
// character on its own, so that one bad byte costs one U+FFFD.
std::wstring GbkByCharacter(std::string_view gbk) {
  std::wstring out;
  for (size_t i = 0; i < gbk.size();) {
    auto c = static_cast<unsigned char>(gbk[i]);
    if (c < 0x80) {
      out += static_cast<wchar_t>(c);
      ++i;
      continue;
    }
    if (c == 0x80) {  // code page 936 puts the euro sign on the single byte
      out += L'\u20AC';
      ++i;
      continue;
    }
    if (c < 0xFF && i + 1 < gbk.size()) {
      auto t = static_cast<unsigned char>(gbk[i + 1]);
      if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
        std::wstring w = GbkPair(gbk.data() + i);
        out += w.empty() ? std::wstring(1, L'\uFFFD') : w;
        i += 2;
        continue;
      }
    }
    out += L'\uFFFD';
    ++i;
  }
  return out;
}

}  // namespace

Result<std::string> GbkToUtf8(std::string_view gbk) {
  if (gbk.empty()) return std::string();
  int n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()),
                              nullptr, 0);
  if (n > 0) {
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), w.data(), n);
    return win32::Narrow(w);
  }
  return win32::Narrow(GbkByCharacter(gbk));
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::wstring w = win32::Wide(utf8);
  return std::u16string(w.begin(), w.end());
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return win32::Narrow(std::wstring(utf16.begin(), utf16.end()));
}

}  // namespace brivel::platform
