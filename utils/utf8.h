// Well-formed UTF-8, as Windows' UTF-8 to UTF-16 conversion takes it
// without replacing anything.
#pragma once

#include <string_view>

namespace brivel::utils {

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no UTF-16 surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace brivel::utils
