// Plain error lines on standard error, for failures of the logger itself.
#pragma once

#include <string_view>

namespace brivel::log {

void StderrError(std::string_view message);

}  // namespace brivel::log
