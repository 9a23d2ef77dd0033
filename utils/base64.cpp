/*
 * Decodes Base64 text through a 256-entry lookup table built at compile time. The input is first
 * copied without line breaks and with blanks turned into "+", then read in groups of four
 * characters, each giving one to three bytes.
 */
#include "utils/base64.h"

#include <array>
#include <cstdint>

namespace brivel::utils {
namespace {

// Both markers are negative, so they cannot collide with the digit values 0 to 63.
constexpr int kPad = -2;
constexpr int kBad = -1;

constexpr std::array<int, 256> MakeTable() {
  std::array<int, 256> t{};
  for (auto& v : t) v = kBad;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  t['='] = kPad;
  return t;
}
constexpr std::array<int, 256> kTable = MakeTable();

Error Illegal(size_t at) {
  return Error::Text("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

Result<std::string> DecodeBase64(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c == '\r' || c == '\n') continue;
    text.push_back(c == ' ' ? '+' : c);
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    size_t pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      // A length that is no multiple of four ends here: six characters fail at byte 6. Positions
      // count the text after line breaks were dropped.
      if (i + k >= text.size()) return Illegal(text.size());
      v[k] = kTable[static_cast<unsigned char>(text[i + k])];
      if (v[k] == kBad) return Illegal(i + k);
      if (v[k] == kPad) {
        // Padding fills only the last two places of the last quantum.
        if (k < 2 || i + 4 != text.size()) return Illegal(i + k);
        ++pads;
      } else if (pads > 0) {
        // Data after padding, as in "TQ=A", is refused.
        return Illegal(i + k);
      }
    }
    uint32_t bits = 0;
    // Padding counts as zero bits. "TQ==" gives 19, 16, 0, 0, so bits is 0x4D0000 and only the
    // byte 0x4D ("M") is written.
    for (size_t k = 0; k < 4; ++k) bits = (bits << 6) | static_cast<uint32_t>(v[k] < 0 ? 0 : v[k]);
    out.push_back(static_cast<char>(bits >> 16));
    if (pads < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

}  // namespace brivel::utils
