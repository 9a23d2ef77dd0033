// Base64 as the fw_cfg document carries it: any input decodes or fails
// cleanly, and the standard encoding of any bytes decodes to those bytes
// (also with its "+" turned into blanks and line breaks put in).
#include <string>

#include "fuzz/fuzz_check.h"
#include "utils/base64.h"

using namespace brivel;

namespace {

std::string Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::Text(data, size);
  Discard(utils::DecodeBase64(input));

  std::string encoded = Encode(input);
  auto decoded = utils::DecodeBase64(encoded);
  FUZZ_CHECK(decoded.ok() && decoded.value() == input);

  std::string mangled;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i % 76 == 75) mangled += "\r\n";
    mangled += encoded[i] == '+' ? ' ' : encoded[i];
  }
  decoded = utils::DecodeBase64(mangled);
  FUZZ_CHECK(decoded.ok() && decoded.value() == input);
  return 0;
}
