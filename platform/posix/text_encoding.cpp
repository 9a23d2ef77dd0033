#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/machine.h"

namespace brivel::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kChunk = 4096;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `pos`; a malformed one yields U+FFFD for its
// first byte, so decoding always moves on.
char32_t NextUtf8(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (size_t i = 1; i < len; ++i) {
    uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

bool IsGbkLead(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool IsGbkTrail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

class Iconv {
 public:
  Iconv() : cd_(iconv_open("UTF-8", "GBK")) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of `in` as iconv accepts, appending to `out`. Returns
  // the errno that stopped it (0 when all of `in` was consumed) and leaves
  // `in` at the first unconverted byte.
  int Convert(std::string_view& in, std::string& out) {
    char buf[kChunk * 2];
    while (!in.empty()) {
      char* src = const_cast<char*>(in.data());
      size_t src_left = in.size();
      char* dst = buf;
      size_t dst_left = sizeof(buf);
      size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      int err = r == static_cast<size_t>(-1) ? errno : 0;
      out.append(buf, static_cast<size_t>(dst - buf));
      in.remove_prefix(in.size() - src_left);
      if (err != 0 && err != E2BIG) return err;
    }
    return 0;
  }

 private:
  iconv_t cd_;
};

// Skips an undecodable sequence the way Windows' and common GBK decoders do:
// a well-formed but unmapped pair is one replacement character, anything
// else replaces its first byte only.
void SkipInvalid(std::string_view& in, std::string& out) {
  size_t n = in.size() >= 2 && IsGbkLead(static_cast<uint8_t>(in[0])) && IsGbkTrail(static_cast<uint8_t>(in[1])) ? 2 : 1;
  AppendUtf8(out, kReplacement);
  in.remove_prefix(n);
}

}  // namespace

Result<std::string> GbkToUtf8(std::string_view gbk) {
  Iconv cd;
  if (!cd.ok()) return posix::ErrnoError(errno, "iconv_open", "GBK");
  std::string out;
  std::string pending;  // an incomplete sequence carried into the next chunk
  for (size_t off = 0; off < gbk.size(); off += kChunk) {
    pending.append(gbk.substr(off, kChunk));
    bool last = off + kChunk >= gbk.size();
    std::string_view in(pending);
    while (!in.empty()) {
      int err = cd.Convert(in, out);
      if (err == EILSEQ) {
        SkipInvalid(in, out);
      } else if (err == EINVAL && !last) {
        break;  // truncated at the chunk's end: wait for the next chunk
      } else if (err != 0) {
        SkipInvalid(in, out);
      }
    }
    pending = std::string(in);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = NextUtf8(utf8, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (cp >> 10));
      out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;  // a lone surrogate
    }
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace brivel::platform
