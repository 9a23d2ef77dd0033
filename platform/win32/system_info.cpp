// Facts about the running Windows.
#include "platform/system_info.h"

#include <cpuid.h>

#include <vector>

#include "platform/win32/test_settings.h"
#include "platform/win32/win32_util.h"

namespace brivel::platform {

// Sets the mode for the whole process, and child processes inherit it by default.
void InitializeProcess() {
  // An unattended agent must never stop at a system dialog box (a drive
  // without medium, a missing DLL): the call fails instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

Result<std::string> SystemDirectory() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0) return win32::LastError("GetSystemDirectory");
  // On success n is the length without the terminator, 19 for "C:\Windows\system32"; with too
  // small a buffer it is the size needed, terminator included. That is why n below MAX_PATH means
  // the text is complete, and why n can size the second buffer.
  if (n < MAX_PATH) return win32::Narrow(std::wstring_view(buf, n));
  std::vector<wchar_t> big(n);
  n = GetSystemDirectoryW(big.data(), static_cast<UINT>(big.size()));
  if (n == 0 || n >= big.size()) return win32::LastError("GetSystemDirectory");
  return win32::Narrow(std::wstring_view(big.data(), n));
}

uint32_t SystemDefaultLcid() {
  LCID id = GetSystemDefaultLCID();
  return id != 0 ? static_cast<uint32_t>(id) : 1033;
}

Result<std::string> PhysicalDnsHostName() {
  DWORD n = 0;
  // Fails by design and only yields the size. In the second call n goes in as the buffer size and
  // comes back as the length without the terminator.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return win32::LastError("GetComputerNameEx");
  std::vector<wchar_t> buf(n + 1);
  n = static_cast<DWORD>(buf.size());
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) {
    return win32::LastError("GetComputerNameEx");
  }
  return win32::Narrow(std::wstring_view(buf.data(), n));
}

CpuidRegisters Cpuid(uint32_t leaf) {
  CpuidRegisters r;
  __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint32_t ProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

// Only meaningful directly after the failed call, as later system calls may overwrite the number.
uint32_t LastSystemError() { return static_cast<uint32_t>(GetLastError()); }

std::optional<std::string> MetadataServerOverride() { return win32::GetTestSettings().metadata_server; }

std::string ProgramDirectory() {
  std::wstring path = win32::ModulePath();
  size_t slash = path.find_last_of(L"\\/");
  // Also the way out when ModulePath gives an empty path. "C:\agent\a.exe" gives "C:\agent",
  // without a trailing separator.
  if (slash == std::wstring::npos) return {};
  return win32::Narrow(path.substr(0, slash));
}

}  // namespace brivel::platform
