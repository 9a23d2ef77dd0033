#include "utils/multi_sz.h"

#include "platform/common/regf_values.h"

namespace brivel::utils {

// The platform's registry stores the same encoding; one implementation.
Result<std::vector<uint8_t>> EncodeMultiSz(const std::vector<std::string>& strings) {
  return platform::EncodeMultiSz(strings);
}

std::vector<std::string> DecodeMultiSz(std::span<const uint8_t> data) { return platform::DecodeMultiSz(data); }

}  // namespace brivel::utils
