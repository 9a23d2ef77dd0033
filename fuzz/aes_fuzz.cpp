// AES decryption and padding removal of the fw_cfg password record. The
// first byte picks the key size, the key follows, the rest is the input:
// once as it is (any length), once encrypted here first, so the padding
// the decryption meets is the fuzzer's choice and its removal can be
// checked.
#include <gcrypt.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "utils/aes.h"

using namespace brivel;

namespace {

std::string Encrypt(std::string_view plain, std::string_view key) {
  const int algo = key.size() == 16 ? GCRY_CIPHER_AES128 : key.size() == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
  gcry_cipher_hd_t h = nullptr;
  FUZZ_CHECK(gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_ECB, 0) == 0);
  FUZZ_CHECK(gcry_cipher_setkey(h, key.data(), key.size()) == 0);
  std::string out(plain.size(), '\0');
  FUZZ_CHECK(gcry_cipher_encrypt(h, out.data(), out.size(), plain.data(), plain.size()) == 0);
  gcry_cipher_close(h);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first decryption initialises libgcrypt, which Encrypt relies on.
  static const bool ready = [] {
    Discard(utils::AesDecrypt(std::string(16, 'x'), std::string(16, 'k')));
    return true;
  }();
  (void)ready;
  std::string_view input = fuzz::Text(data, size);
  if (input.empty()) return 0;
  static constexpr size_t kKeySizes[] = {16, 24, 32, 15};  // and one the decryption refuses
  const size_t key_size = kKeySizes[static_cast<uint8_t>(input[0]) % 4];
  input.remove_prefix(1);
  if (input.size() < key_size) return 0;
  const std::string_view key = input.substr(0, key_size);
  const std::string_view rest = input.substr(key_size);

  auto plain = utils::AesDecrypt(rest, key);
  if (key_size == 15 || rest.empty() || rest.size() % 16 != 0) FUZZ_CHECK(!plain.ok());
  Discard(plain);  // other inputs may decrypt or not: they must only not crash
  if (key_size == 15) return 0;

  const std::string_view blocks = rest.substr(0, rest.size() / 16 * 16);
  if (blocks.empty()) return 0;
  plain = utils::AesDecrypt(Encrypt(blocks, key), key);
  const size_t pad = static_cast<uint8_t>(blocks.back());
  if (pad > blocks.size()) {
    FUZZ_CHECK(!plain.ok());
  } else {
    FUZZ_CHECK(plain.ok() && plain.value() == blocks.substr(0, blocks.size() - pad));
  }
  return 0;
}
