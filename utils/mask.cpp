/*
 * Shifts 32 one bits left and prints the four bytes, highest first.
 */
#include "utils/mask.h"

#include <cstdint>

namespace brivel::utils {

std::string GetMask(int n) {
  uint32_t mask = 0xFFFFFFFFu;
  if (n <= 0) {
    mask = 0;
  } else if (n < 32) {
    // Here n is 1 to 31, so the shift stays defined.
    mask <<= (32 - n);
  }
  return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xFF) + "." +
         std::to_string((mask >> 8) & 0xFF) + "." + std::to_string(mask & 0xFF);
}

}  // namespace brivel::utils
