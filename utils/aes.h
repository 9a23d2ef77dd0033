// AES decryption of the fw_cfg password record, and a digest for telling
// contents apart.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::utils {

// Decrypts `crypted` with AES in ECB mode (AES-128/192/256 by the length of
// `key`: 16, 24 or 32 bytes) and removes the padding whose length the last
// byte gives (0: nothing removed; the other padding bytes are not checked).
// Fails on another key length, on an empty input or one that is not made of
// full 16-byte blocks, and when the padding is longer than the output.
Result<std::string> AesDecrypt(std::string_view crypted, std::string_view key);

// The SHA-256 digest of `data` in lower-case hexadecimal (64 characters).
Result<std::string> Sha256Hex(std::string_view data);

}  // namespace brivel::utils
