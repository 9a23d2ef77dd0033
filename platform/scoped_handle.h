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

#include <cstdint>
#include <type_traits>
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

// The kinds of handle the system hands out. Which value means none follows
// from the kind alone; how a handle of each kind is closed is said once per
// backend, by CloseOsHandle.
enum class HandleKind {
  kFile,         // a file, device or lock; a failed open gives -1
  kKernel,       // any other kernel object; none is 0
  kService,      // the service manager or a service
  kLibrary,      // a loaded module
  kRegistryKey,  // an open key of the system's registry
};

// Closes `handle`, never the none of its kind.
void CloseOsHandle(HandleKind kind, intptr_t handle);

// Traits for a handle of `Kind`, held as `H` (an integer or a pointer of the
// size of one): headers hold intptr_t, a backend its own handle type.
template <HandleKind Kind, class H = intptr_t>
struct OsHandleTraits {
  using Handle = H;
  static Handle InvalidValue() { return FromRaw(Kind == HandleKind::kFile ? -1 : 0); }
  static void Free(Handle handle) { CloseOsHandle(Kind, ToRaw(handle)); }

 private:
  static intptr_t ToRaw(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>) {
      return reinterpret_cast<intptr_t>(handle);
    } else {
      return static_cast<intptr_t>(handle);
    }
  }
  static Handle FromRaw(intptr_t raw) {
    if constexpr (std::is_pointer_v<Handle>) {
      return reinterpret_cast<Handle>(raw);
    } else {
      return static_cast<Handle>(raw);
    }
  }
};

template <HandleKind Kind, class H = intptr_t>
using OsHandle = ScopedHandle<OsHandleTraits<Kind, H>>;

}  // namespace brivel::platform
