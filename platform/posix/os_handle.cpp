// How each kind of handle is closed on the emulated machine.
#include "platform/scoped_handle.h"

#include <dlfcn.h>
#include <unistd.h>

namespace brivel::platform {

void CloseOsHandle(HandleKind kind, intptr_t handle) {
  switch (kind) {
    case HandleKind::kFile: close(static_cast<int>(handle)); return;
    case HandleKind::kLibrary: dlclose(reinterpret_cast<void*>(handle)); return;
    // Tokens, services and keys are stand-ins here, never opened: nothing
    // to close.
    case HandleKind::kKernel:
    case HandleKind::kService:
    case HandleKind::kRegistryKey: return;
  }
}

}  // namespace brivel::platform
