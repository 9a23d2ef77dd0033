// Code-page conversion.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::platform {

// GBK (code page 936) to UTF-8. Bytes that form no GBK character become
// U+FFFD; ASCII passes unchanged.
Result<std::string> GbkToUtf8(std::string_view gbk);

// UTF-8 to UTF-16LE bytes and back, as hives store strings.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace brivel::platform
