// COM1 of the emulated machine is the host file or device named by
// machine.json "serialPort"; without it the machine has no serial port.
#include "platform/serial.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/posix/machine.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

bool IsCom1(std::string_view port) {
  if (port.rfind("\\\\.\\", 0) == 0) port.remove_prefix(4);
  if (port.size() != 4) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i]) return false;
  }
  return port[3] == '1';
}

Error NoSuchPort(std::string_view port) {
  posix::SetLastError(win_error::kFileNotFound);
  return Error::System(win_error::kFileNotFound,
                       "open " + std::string(port) + ": " + win_error::SystemMessage(win_error::kFileNotFound));
}

Error NotOpen() {
  posix::SetLastError(win_error::kInvalidHandle);
  return Error::System(win_error::kInvalidHandle, "serial device is not open");
}

}  // namespace

Result<SerialDevice> SerialDevice::Open(std::string_view port) {
  const auto& machine = posix::Machine::Get();
  const auto& host_port = machine.settings().serial_port;
  if (!host_port || !IsCom1(port)) return NoSuchPort(port);
  std::string host = machine.MachineFile(*host_port);
  // Existing only: the port is hardware, never created by opening it.
  int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return posix::ErrnoError(errno, "open " + std::string(port), host);
  return SerialDevice(fd);
}

// Line settings mean nothing to a file standing in for the port; the data
// bits are still checked as Windows checks them.
Error SerialDevice::SetCommState(const SerialLine& line) {
  if (!is_open()) return NotOpen();
  if (line.byte_size < 5 || line.byte_size > 8) {
    posix::SetLastError(win_error::kInvalidParameter);
    return Error::System(win_error::kInvalidParameter, "SetCommState: The parameter is incorrect.");
  }
  return Error();
}

Result<size_t> SerialDevice::Write(std::string_view data) {
  if (!is_open()) return NotOpen();
  ssize_t n = ::write(static_cast<int>(handle_.get()), data.data(), data.size());
  if (n < 0) return posix::ErrnoError(errno, "write", "COM1");
  return static_cast<size_t>(n);
}

// The emulated port needs no device name; the caller's retry re-opens it.
Error DefineDosDevice(uint32_t, std::string_view, std::string_view) { return Error(); }

}  // namespace brivel::platform
