// The serial console sink on the first serial port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/serial.h"

namespace brivel::log {

// Windows' device-control block, byte for byte.
struct Dcb {
  uint32_t DCBlength = 0;
  uint32_t BaudRate = 0;
  uint32_t flags = 0;
  uint16_t wReserved = 0;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 0;
  uint8_t Parity = 0;
  uint8_t StopBits = 0;
  uint8_t XonChar = 0;
  uint8_t XoffChar = 0;
  uint8_t ErrorChar = 0;
  uint8_t EOFChar = 0;
  uint8_t EvtChar = 0;
  uint16_t wReserved1 = 0;
};
static_assert(sizeof(Dcb) == 28, "Dcb must match the platform's DCB");

inline constexpr const char* kSerialPortName = "\\\\.\\COM1";

class SerialPort {
 public:
  // A port record for `port` with 115200 baud, 8 data bits, no parity, one
  // stop bit and no flow control; the device is not opened.
  static SerialPort NewSerialPort(std::string port);

  // Opens the device, defining "COM1" once when it is missing, and applies
  // the Dcb. Failures are also reported on standard error.
  brivel::Error OpenPort();
  // One system write; failures are reported on standard error, never returned.
  size_t Write(std::string_view bytes);
  void Close();
  bool is_open() const { return handle_.has_value(); }
  const Dcb& dcb() const { return dcb_; }

 private:
  Dcb dcb_;
  std::optional<platform::SerialDevice> handle_;
  std::string port_;
};

}  // namespace brivel::log
