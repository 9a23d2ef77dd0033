/*
 * Builds the pieces of a fw_cfg document separately, so that a test can combine them or break one
 * on purpose. Encrypt pads and hands over to EncryptBlocks, which pads nothing itself and so also
 * takes blocks with deliberately wrong padding. Failures of the cipher library show up as test
 * failures, not as return values.
 */
#include "tests/support/fwcfg_document.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/cloud/fwcfg_stand.h"

namespace brivel::testing {

std::string Base64(const std::string& in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left over: "M" becomes "TQ==", "Ma" becomes "TWE=".
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncryptBlocks(const std::string& blocks) {
  // libgcrypt wants this call before its other functions, as it initialises the library.
  gcry_check_version(nullptr);
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_ECB, 0), 0u);
  std::string key(plugin::AesKey());
  EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
  std::string out(blocks.size(), '\0');
  EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), blocks.data(), blocks.size()), 0u);
  gcry_cipher_close(h);
  return out;
}

std::string Encrypt(const std::string& clear) {
  // Always 1 to 16: 20 bytes get 12 more, and 16 bytes get a whole extra block.
  size_t pad = 16 - clear.size() % 16;
  return EncryptBlocks(clear + std::string(pad, static_cast<char>(pad)));
}

std::string PasswordRecord(const std::string& uuid, const std::string& user, const std::string& password) {
  return nlohmann::json{{"uuid", uuid}, {"user", user}, {"password", password}}.dump();
}

std::string FwcfgDocument(const std::string& record, const std::vector<std::string>& bootcmd) {
  std::string doc;
  // Single quotes let the JSON's double quotes stand unescaped in YAML.
  if (!record.empty()) doc += "password: '" + record + "'\n";
  if (!bootcmd.empty()) {
    doc += "bootcmd:\n";
    for (const auto& c : bootcmd) doc += "  - " + c + "\n";
  }
  return doc;
}

}  // namespace brivel::testing
