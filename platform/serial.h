// The serial console device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::platform {

// An open serial device; move-only, closed by its destructor.
class SerialDevice {
 public:
  // Opens `port` ("\\.\COM1") for reading and writing, unshared, existing only.
  static Result<SerialDevice> Open(std::string_view port);

  SerialDevice(SerialDevice&& other) noexcept;
  SerialDevice& operator=(SerialDevice&& other) noexcept;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;
  ~SerialDevice();

  // SetCommState with a device-control block laid out as Windows' DCB.
  Error SetCommState(const void* dcb, size_t size);
  // One system write; returns the count the system reports.
  Result<size_t> Write(std::string_view data);
  void Close();
  bool is_open() const;

 private:
  explicit SerialDevice(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

// DefineDosDeviceW(flags, name, target).
Error DefineDosDevice(uint32_t flags, std::string_view name, std::string_view target);

}  // namespace brivel::platform
