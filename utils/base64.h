// Base64 as it arrives in URL-decoded form.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::utils {

// Decodes standard Base64 with padding after turning every blank into "+"
// (a "+" that URL decoding made a blank). Line breaks are skipped. Returns
// the bytes, or an error naming the first bad input byte.
Result<std::string> DecodeBase64(std::string_view input);

}  // namespace brivel::utils
