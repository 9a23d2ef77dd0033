// WOW64 file-system redirection, held off by a 32-bit agent on 64-bit
// Windows wherever it must reach the 64-bit System32. Internal to
// platform/win32.
#pragma once

#include "platform/win32/win32_util.h"

namespace brivel::platform::win32 {

// Switches the calling thread's WOW64 file-system redirection off while it
// lives and back to what it was: a 32-bit agent on 64-bit Windows then
// opens the 64-bit System32 (its tools, its drivers), not the 32-bit copies
// in SysWOW64. Only the thread's own file opens are affected; a DLL to load
// by name must be loaded before, or it would be the 64-bit one.
// Saving and reverting, unlike switching on and off, keeps a nested use
// right. The functions are looked up: 32-bit Windows without WOW64 lacks
// them, and a 64-bit process has nothing to switch.
class FsRedirectionOff {
 public:
  FsRedirectionOff() {
    const Functions& f = Lookup();
    if (f.disable != nullptr && f.revert != nullptr && f.disable(&old_)) revert_ = f.revert;
  }
  ~FsRedirectionOff() {
    if (revert_ != nullptr) revert_(old_);
  }
  FsRedirectionOff(const FsRedirectionOff&) = delete;
  FsRedirectionOff& operator=(const FsRedirectionOff&) = delete;

 private:
  using DisableFn = BOOL(WINAPI*)(PVOID*);
  using RevertFn = BOOL(WINAPI*)(PVOID);
  struct Functions {
    DisableFn disable = nullptr;
    RevertFn revert = nullptr;
  };
  static const Functions& Lookup() {
    static const Functions functions = [] {
      Functions f;
      HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
      if (kernel32 == nullptr) return f;
      f.disable = reinterpret_cast<DisableFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")));
      f.revert = reinterpret_cast<RevertFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")));
      return f;
    }();
    return functions;
  }

  PVOID old_ = nullptr;
  RevertFn revert_ = nullptr;
};

}  // namespace brivel::platform::win32
