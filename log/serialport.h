// The serial console sink on the first serial port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/serial.h"

namespace brivel::log {

inline constexpr const char* kSerialPortName = "\\\\.\\COM1";

class SerialPort {
 public:
  // A port record for `port` with 115200 baud, 8 data bits, no parity, one
  // stop bit and no flow control; the device is not opened.
  static SerialPort NewSerialPort(std::string port);

  // Opens the device, defining "COM1" once when it is missing, and applies
  // the line settings. Failures are also reported on standard error.
  brivel::Error OpenPort();
  // One system write; failures are reported on standard error, never returned.
  size_t Write(std::string_view bytes);
  void Close();
  bool is_open() const { return handle_.has_value(); }
  const platform::SerialLine& line() const { return line_; }

 private:
  platform::SerialLine line_;
  std::optional<platform::SerialDevice> handle_;
  std::string port_;
};

}  // namespace brivel::log
