/*
 * Converts between program values and the byte forms of registry data. Text passes through UTF-16
 * code units, which AppendUtf16 writes low byte first and Units reads back the same way. String
 * decoders accept a missing terminator, while EncodeMultiSz and DecodeInteger return an error for
 * input that does not fit the format.
 */
#include "platform/common/regf_values.h"

#include "platform/little_endian.h"
#include "platform/text_encoding.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

void AppendUtf16(std::vector<uint8_t>& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
}

std::u16string Units(std::span<const uint8_t> data) {
  std::u16string units;
  units.reserve(data.size() / 2);
  // Needs both bytes of a unit, so 5 bytes give 2 units.
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    units += static_cast<char16_t>(LittleEndian16(data, i));
  return units;
}

}  // namespace

std::vector<uint8_t> EncodeSz(std::string_view utf8) {
  std::vector<uint8_t> out;
  AppendUtf16(out, Utf8ToUtf16(utf8));
  AppendUtf16(out, std::u16string(1, u'\0'));
  return out;
}

std::string DecodeSz(std::span<const uint8_t> data) {
  std::u16string units = Units(data);
  size_t end = units.find(u'\0');
  if (end != std::u16string::npos) units.resize(end);
  return Utf16ToUtf8(units);
}

Result<std::vector<uint8_t>> EncodeMultiSz(const std::vector<std::string>& strings) {
  std::vector<uint8_t> out;
  for (const auto& s : strings) {
    if (s.empty() || s.find('\0') != std::string::npos)
      return Error::System(win_error::kInvalidParameter, "REG_MULTI_SZ strings must be non-empty and hold no NUL");
    AppendUtf16(out, Utf8ToUtf16(s));
    AppendUtf16(out, std::u16string(1, u'\0'));
  }
  // Ends the list: one string "a" becomes 61 00 00 00 00 00.
  AppendUtf16(out, std::u16string(1, u'\0'));
  return out;
}

std::vector<std::string> DecodeMultiSz(std::span<const uint8_t> data) {
  std::u16string units = Units(data);
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < units.size()) {
    size_t end = units.find(u'\0', pos);
    // A last string without its NUL is still returned.
    if (end == std::u16string::npos) end = units.size();
    if (end == pos) break;  // the empty string that ends the list
    out.push_back(Utf16ToUtf8(std::u16string_view(units).substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

std::vector<uint8_t> EncodeDword(uint32_t value) {
  std::vector<uint8_t> out(4);
  // Lowest byte first on any host: 0x12345678 becomes 78 56 34 12.
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

std::vector<uint8_t> EncodeQword(uint64_t value) {
  std::vector<uint8_t> out(8);
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

Result<uint64_t> DecodeInteger(std::span<const uint8_t> data) {
  if (data.size() != 4 && data.size() != 8)
    return Error::System(win_error::kInvalidData, "a number must be 4 or 8 bytes, not " + std::to_string(data.size()));
  uint64_t v = 0;
  // Widened before the shift, because the upper bytes of an 8-byte number move by up to 56 bits,
  // too far for an int.
  for (size_t i = 0; i < data.size(); ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
  return v;
}

}  // namespace brivel::platform
