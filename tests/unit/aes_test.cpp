#include <gtest/gtest.h>

#include "utils/aes.h"

namespace brivel::utils {
namespace {

std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// NIST SP 800-38A, F.1: the four ECB blocks for each key size, and their
// common plaintext. Its last block ends in 0x10, a padding of 16.
const std::string kPlain = Hex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");

struct Vector {
  const char* name;
  std::string key;
  std::string blocks[4];
};

const Vector kVectors[] = {
    {"ECB-AES128", Hex("2b7e151628aed2a6abf7158809cf4f3c"),
     {Hex("3ad77bb40d7a3660a89ecaf32466ef97"), Hex("f5d3d58503b9699de785895a96fdbaaf"),
      Hex("43b1cd7f598ece23881b00e3ed030688"), Hex("7b0c785e27e8ad3f8223207104725dd4")}},
    {"ECB-AES192", Hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
     {Hex("bd334f1d6e45f25ff712a214571fa5cc"), Hex("974104846d0ad3ad7734ecb3ecee4eef"),
      Hex("ef7afd2270e2e60adce0ba2face6444e"), Hex("9a4b41ba738d6c72fb16691603c18e0e")}},
    {"ECB-AES256", Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
     {Hex("f3eed1bdb5d2a03c064b5a7e3db181f8"), Hex("591ccb10d410ed26dc5ba74a31362870"),
      Hex("b6ed21b99ca6f4f9f153e7b1beafed1d"), Hex("23304b7a39f9f3ff067d8d8f9e24ecc7")}},
};
const Vector& kAes256 = kVectors[2];

TEST(AesDecrypt, PublishedVectorsForEveryKeySize) {
  for (const auto& v : kVectors) {
    auto r = AesDecrypt(v.blocks[0] + v.blocks[1] + v.blocks[2] + v.blocks[3], v.key);
    ASSERT_TRUE(r.ok()) << v.name << ": " << r.error().message();
    // The last block's 0x10 removes exactly that block.
    EXPECT_EQ(r.value(), kPlain.substr(0, 48)) << v.name;
  }
}

TEST(AesDecrypt, PaddingRemoval) {
  const auto& b = kAes256.blocks;
  // Block 0 decrypts to a text ending in 0x2a (42), block 2 in 0xef (239).
  auto whole = AesDecrypt(b[1] + b[2] + b[0], kAes256.key);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole.value(), kPlain.substr(16, 6)) << "only the last byte decides, 42 bytes go";

  auto only_padding = AesDecrypt(b[3], kAes256.key);
  ASSERT_TRUE(only_padding.ok()) << only_padding.error().message();
  EXPECT_EQ(only_padding.value(), "");

  for (const std::string& too_long : {b[0], b[0] + b[2] + b[2]}) {
    auto r = AesDecrypt(too_long, kAes256.key);
    EXPECT_FALSE(r.ok()) << too_long.size() << " bytes";
  }
}

// AESAVS ECBVarKey256, count 0: the plaintext is all zero, so the last byte
// is a padding of 0 and nothing is removed.
TEST(AesDecrypt, ZeroPaddingKeepsEverything) {
  std::string key = Hex("80") + std::string(31, '\0');
  auto r = AesDecrypt(Hex("e35a6dcb19b201a01ebcfa8aa22b5759"), key);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), std::string(16, '\0'));
}

TEST(AesDecrypt, RejectsBadKeysAndPartialBlocks) {
  for (size_t size : {0u, 15u, 31u, 33u, 64u}) {
    auto r = AesDecrypt(kAes256.blocks[3], std::string(size, 'k'));
    ASSERT_FALSE(r.ok()) << size;
    EXPECT_NE(r.error().message().find("key size"), std::string::npos) << r.error().message();
  }
  for (const std::string& input : {std::string(), kAes256.blocks[3] + "x", std::string(15, 'x')}) {
    auto r = AesDecrypt(input, kAes256.key);
    ASSERT_FALSE(r.ok()) << input.size();
    EXPECT_NE(r.error().message().find("full blocks"), std::string::npos) << r.error().message();
  }
}

// FIPS 180-2, B.1 and the empty message: the digest in lower-case hex.
TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(Sha256Hex("abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace brivel::utils
