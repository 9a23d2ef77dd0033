#include "platform/secret.h"

namespace brivel::platform {

void WipeBytes(void* data, size_t size) {
  // Writes through a volatile pointer are observable, so they survive the
  // optimiser even when the memory is freed right after.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void WipeText(std::string& text) {
  // Growing to the capacity reuses the buffer and covers bytes left there
  // by an earlier, longer content.
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size());
  text.clear();
}

}  // namespace brivel::platform
