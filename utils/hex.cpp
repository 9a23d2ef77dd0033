/*
 * Looks up two digits per byte, high half first; unsigned bytes keep the table index within 0 to
 * 15.
 */
#include "utils/hex.h"

namespace brivel::utils {

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

}  // namespace brivel::utils
