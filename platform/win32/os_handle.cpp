// How each kind of handle is closed on Windows.
#include "platform/scoped_handle.h"

#include "platform/win32/win32_util.h"

namespace brivel::platform {

// Releases each kind of handle with the call its API demands, since CloseHandle does not close a
// service or registry handle; the calls' results are dropped, so a failed close goes unreported.
void CloseOsHandle(HandleKind kind, intptr_t handle) {
  switch (kind) {
    case HandleKind::kFile:
    case HandleKind::kKernel: CloseHandle(reinterpret_cast<HANDLE>(handle)); return;
    case HandleKind::kService: CloseServiceHandle(reinterpret_cast<SC_HANDLE>(handle)); return;
    case HandleKind::kLibrary: FreeLibrary(reinterpret_cast<HMODULE>(handle)); return;
    case HandleKind::kRegistryKey: RegCloseKey(reinterpret_cast<HKEY>(handle)); return;
  }
}

}  // namespace brivel::platform
