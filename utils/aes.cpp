/*
 * Decrypts AES data in ECB mode and computes SHA-256 digests, both through libgcrypt. Decryption
 * checks the key length and the block count before it touches the library, then opens a cipher,
 * sets the key, decrypts into a new buffer and cuts off the padding. Both entry points first go
 * through the same one-time library setup, and failures come back as error values.
 */
#include "utils/aes.h"

#include <gcrypt.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/secret.h"
#include "utils/hex.h"

namespace brivel::utils {
namespace {

constexpr size_t kBlockSize = 16;

// libgcrypt must be initialised once before its first use.
bool InitGcrypt() {
  // The local static runs the setup once, even when several threads arrive together. A failure is
  // remembered as well and not tried again.
  static const bool ready = [] {
    // The version check also initialises the library's internals, so it must come first. The
    // "finished" mark ends the setup, so settings such as disabled secure memory go before it.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

struct CipherDeleter {
  void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};
using Cipher = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherDeleter>;

Error GcryptError(std::string_view what, gcry_error_t err) {
  return Error::Text(std::string(what) + ": " + gcry_strerror(err));
}

Result<int> Algorithm(size_t key_size) {
  switch (key_size) {
    case 16: return GCRY_CIPHER_AES128;
    case 24: return GCRY_CIPHER_AES192;
    case 32: return GCRY_CIPHER_AES256;
    default: return Error::Text("invalid AES key size " + std::to_string(key_size));
  }
}

// Needs a non-empty text, since it reads the last byte; AesDecrypt refuses empty input beforehand.
// A 16-byte text ending in 0x04 keeps 12 bytes, and one ending in 0x10 becomes empty.
Result<std::string> PKCS5UnPadding(std::string plain) {
  size_t p = static_cast<unsigned char>(plain.back());
  if (p > plain.size()) {
    platform::WipeText(plain);  // it may be a password all the same
    return Error::Text("invalid padding size " + std::to_string(p));
  }
  plain.resize(plain.size() - p);
  return plain;
}

}  // namespace

Result<std::string> AesDecrypt(std::string_view crypted, std::string_view key) {
  auto algo = Algorithm(key.size());
  if (!algo.ok()) return algo.error();
  if (crypted.empty() || crypted.size() % kBlockSize != 0)
    return Error::Text("AES input is not made of full blocks (" + std::to_string(crypted.size()) + " bytes)");
  if (!InitGcrypt()) return Error::Text("libgcrypt could not be initialised");

  gcry_cipher_hd_t raw = nullptr;
  if (gcry_error_t err = gcry_cipher_open(&raw, algo.value(), GCRY_CIPHER_MODE_ECB, 0))
    return GcryptError("gcry_cipher_open", err);
  // From here on every return, the error ones included, closes the handle.
  Cipher cipher(raw);
  if (gcry_error_t err = gcry_cipher_setkey(cipher.get(), key.data(), key.size()))
    return GcryptError("gcry_cipher_setkey", err);
  std::string plain(crypted.size(), '\0');
  if (gcry_error_t err = gcry_cipher_decrypt(cipher.get(), plain.data(), plain.size(), crypted.data(), crypted.size()))
    return GcryptError("gcry_cipher_decrypt", err);
  return PKCS5UnPadding(std::move(plain));
}

Result<std::string> Sha256Hex(std::string_view data) {
  if (!InitGcrypt()) return Error::Text("libgcrypt could not be initialised");
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data.data(), data.size());
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace brivel::utils
