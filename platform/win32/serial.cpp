// The serial console through the communications API.
#include "platform/serial.h"

#include <cstring>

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

SerialDevice::SerialDevice(SerialDevice&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

SerialDevice& SerialDevice::operator=(SerialDevice&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

SerialDevice::~SerialDevice() { Close(); }

Error SerialDevice::SetCommState(const void* dcb, size_t size) {
  static_assert(sizeof(DCB) == 28, "the device-control block is 28 bytes");
  if (!is_open()) return win32::SystemError(win_error::kInvalidHandle, "SetCommState");
  if (dcb == nullptr || size != sizeof(DCB)) return win32::SystemError(win_error::kInvalidParameter, "SetCommState");
  DCB d;
  std::memcpy(&d, dcb, sizeof(d));
  if (!::SetCommState(reinterpret_cast<HANDLE>(handle_), &d)) return win32::LastError("SetCommState");
  return {};
}

Result<size_t> SerialDevice::Write(std::string_view data) {
  if (!is_open()) return win32::SystemError(win_error::kInvalidHandle, "WriteFile");
  DWORD n = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), static_cast<DWORD>(data.size()), &n, nullptr)) {
    return win32::LastError("WriteFile");
  }
  return static_cast<size_t>(n);
}

void SerialDevice::Close() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool SerialDevice::is_open() const { return handle_ != -1; }

Error DefineDosDevice(uint32_t flags, std::string_view name, std::string_view target) {
  if (!DefineDosDeviceW(flags, win32::Wide(name).c_str(), win32::Wide(target).c_str())) {
    return win32::LastError("DefineDosDevice", name);
  }
  return {};
}

}  // namespace brivel::platform
