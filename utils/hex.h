// Bytes as hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace brivel::utils {

// Two lower-case digits a byte, in order: "\x01\xab" is "01ab".
std::string ToHex(std::string_view bytes);

}  // namespace brivel::utils
