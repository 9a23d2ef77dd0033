// Only this file sees the build setting, so changing the key recompiles it
// alone.
#include <array>

#include "plugin/cloud/fwcfg_stand.h"

#ifndef BRIVEL_FWCFG_AES_KEY_HEX
#error "BRIVEL_FWCFG_AES_KEY_HEX is a build setting"
#endif

namespace brivel::plugin {
namespace {

constexpr char kHex[] = BRIVEL_FWCFG_AES_KEY_HEX;
constexpr size_t kKeySize = 32;
static_assert(sizeof(kHex) == 2 * kKeySize + 1, "the fw_cfg AES key must be 32 bytes");

constexpr int Nibble(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

constexpr std::array<char, kKeySize> Decode() {
  std::array<char, kKeySize> key{};
  for (size_t i = 0; i < kKeySize; ++i) key[i] = static_cast<char>(Nibble(kHex[2 * i]) * 16 + Nibble(kHex[2 * i + 1]));
  return key;
}

constexpr std::array<char, kKeySize> kKey = Decode();

}  // namespace

std::string_view AesKey() { return std::string_view(kKey.data(), kKey.size()); }

}  // namespace brivel::plugin
