// The one owner of a system handle: move-only, freed exactly once, by its
// destructor or by reset(). A facility says only what its handle is, which
// value means "none" and how one is freed:
//
//   struct Traits {
//     using Handle = ...;
//     static Handle InvalidValue();
//     static void Free(Handle);  // never called with InvalidValue()
//   };
#pragma once

#include <utility>

namespace brivel::platform {

template <class Traits>
class ScopedHandle {
 public:
  using handle_type = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(handle_type handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  handle_type get() const { return handle_; }
  bool is_valid() const { return handle_ != Traits::InvalidValue(); }

  // Gives the handle up without freeing it.
  handle_type release() { return std::exchange(handle_, Traits::InvalidValue()); }

  // Frees the handle held and holds `handle` instead. Handing back the one
  // held keeps it.
  void reset(handle_type handle = Traits::InvalidValue()) {
    handle_type old = std::exchange(handle_, handle);
    if (old != Traits::InvalidValue() && old != handle) Traits::Free(old);
  }

 private:
  handle_type handle_ = Traits::InvalidValue();
};

}  // namespace brivel::platform
