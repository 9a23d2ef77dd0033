/*
 * Carries log bytes to a serial device: NewSerialPort only stores the port name and line settings,
 * OpenPort opens the device and applies them, and Write then passes bytes on until Close drops the
 * handle.
 */
#include "log/serialport.h"

#include "log/stderr_log.h"

namespace brivel::log {
namespace {
constexpr const char* kComTarget = "\\\\?\\ACPI#PNP0501#1#{4D36E978-E325-11CE-BFC1-08002BE10318}";
}

SerialPort SerialPort::NewSerialPort(std::string port) {
  SerialPort p;
  p.line_.baud_rate = 115200;
  p.line_.byte_size = 8;
  p.port_ = std::move(port);
  return p;
}

brivel::Error SerialPort::OpenPort() {
  auto dev = platform::SerialDevice::Open(port_);
  if (!dev.ok()) {
    // Any failed open leads here, whatever its error. The name is defined and the open repeated
    // just once, so a second failure returns its own error, not the first.
    if (auto err = platform::DefineDosDevice(0, "COM1", kComTarget)) {
      StderrError("Error occurred while calling DefineDosDevice: " + err.message());
      return err;
    }
    dev = platform::SerialDevice::Open(port_);
    if (!dev.ok()) {
      StderrError("Error occurred while openning serial port: " + dev.error().message());
      return dev.error();
    }
  }
  handle_ = std::move(dev).value();
  // On failure the handle stays open until UnInitLog, as the device was
  // opened; the caller only logs to the file then.
  return handle_->SetCommState(line_);
}

size_t SerialPort::Write(std::string_view bytes) {
  // Without a handle this returns 0 silently, unlike a failed write.
  if (!handle_) return 0;
  auto n = handle_->Write(bytes);
  if (!n.ok()) {
    StderrError("Error occurred while writing to serial port: " + n.error().message());
    return 0;
  }
  return n.value();
}

void SerialPort::Close() { handle_.reset(); }

}  // namespace brivel::log
