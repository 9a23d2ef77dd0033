// The serial console device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform {

// An open serial device; move-only, closed by its destructor.
class SerialDevice {
 public:
  // Opens `port` ("\\.\COM1") for reading and writing, unshared, existing only.
  static Result<SerialDevice> Open(std::string_view port);

  // SetCommState with a device-control block laid out as Windows' DCB.
  Error SetCommState(const void* dcb, size_t size);
  // One system write; returns the count the system reports.
  Result<size_t> Write(std::string_view data);
  void Close() { handle_.reset(); }
  bool is_open() const { return handle_.is_valid(); }

 private:
  struct HandleTraits {
    using Handle = intptr_t;
    static Handle InvalidValue();
    static void Free(Handle handle);
  };
  explicit SerialDevice(intptr_t handle) : handle_(handle) {}
  ScopedHandle<HandleTraits> handle_;
};

// DefineDosDeviceW(flags, name, target).
Error DefineDosDevice(uint32_t flags, std::string_view name, std::string_view target);

}  // namespace brivel::platform
