// The serial console device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform {

// Line settings as the communications API takes them; zero parity is none,
// zero stop bits is one stop bit.
struct SerialLine {
  uint32_t baud_rate = 0;
  uint8_t byte_size = 0;  // data bits, 5 to 8
  uint8_t parity = 0;
  uint8_t stop_bits = 0;
};

// An open serial device; move-only, closed by its destructor.
class SerialDevice {
 public:
  // Opens `port` ("\\.\COM1") for reading and writing, unshared, existing only.
  static Result<SerialDevice> Open(std::string_view port);

  // SetCommState with `line` and no flow control.
  Error SetCommState(const SerialLine& line);
  // One system write; returns the count the system reports.
  Result<size_t> Write(std::string_view data);
  void Close() { handle_.reset(); }
  bool is_open() const { return handle_.is_valid(); }

 private:
  explicit SerialDevice(intptr_t handle) : handle_(handle) {}
  OsHandle<HandleKind::kFile> handle_;
};

// DefineDosDeviceW(flags, name, target).
Error DefineDosDevice(uint32_t flags, std::string_view name, std::string_view target);

}  // namespace brivel::platform
