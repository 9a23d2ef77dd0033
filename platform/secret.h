// Secrets the agent holds for a moment (a password on its way to the
// account API): their bytes are overwritten before the memory is given back.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace brivel::platform {

// Overwrites `size` bytes at `data` with zeros; the compiler may not drop it.
void WipeBytes(void* data, size_t size);

// Overwrites the whole buffer of `text` (its capacity, not only its size)
// and empties it.
void WipeText(std::string& text);

// A text wiped when it goes. Move-only: a copy would be a copy nobody wipes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  // A short text moves by copy: what stays behind in `other` is wiped too.
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { WipeText(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      WipeText(text_);
      text_ = std::move(other.text_);
      WipeText(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { WipeText(text_); }

  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

}  // namespace brivel::platform
