// The serial console through the communications API.
#include "platform/serial.h"

#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"

namespace brivel::platform {

Result<SerialDevice> SerialDevice::Open(std::string_view port) {
  if (win32::HasNul(port)) return win32::NulInPath("CreateFile");
  HANDLE h = CreateFileW(win32::Wide(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastError("CreateFile", port);
  return SerialDevice(reinterpret_cast<intptr_t>(h));
}

Error SerialDevice::SetCommState(const SerialLine& line) {
  if (!is_open()) return win32::SystemError(win_error::kInvalidHandle, "SetCommState");
  // Built from zero, not from the port's current state, so settings that SerialLine does not carry
  // are not preserved.
  DCB d = {};
  d.DCBlength = sizeof(d);
  d.BaudRate = line.baud_rate;
  d.ByteSize = line.byte_size;
  d.Parity = line.parity;
  d.StopBits = line.stop_bits;
  // The leading :: picks the Windows function over this method of the same name.
  if (!::SetCommState(reinterpret_cast<HANDLE>(handle_.get()), &d)) return win32::LastError("SetCommState");
  return {};
}

Result<size_t> SerialDevice::Write(std::string_view data) {
  if (!is_open()) return win32::SystemError(win_error::kInvalidHandle, "WriteFile");
  DWORD n = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_.get()), data.data(), static_cast<DWORD>(data.size()), &n, nullptr)) {
    return win32::LastError("WriteFile");
  }
  // May be less than data.size(), so the caller has to compare.
  return static_cast<size_t>(n);
}

Error DefineDosDevice(uint32_t flags, std::string_view name, std::string_view target) {
  if (!DefineDosDeviceW(flags, win32::Wide(name).c_str(), win32::Wide(target).c_str())) {
    return win32::LastError("DefineDosDevice", name);
  }
  return {};
}

}  // namespace brivel::platform
