// The call thunk of the fw_cfg library on a real 32-bit x86: callees of
// both conventions, with and without arguments, called many times from one
// frame. A thunk that trusts the wrong convention leaves the stack 12 bytes
// off and the program crashes or the checks below fail. Built for i686
// Linux and run under qemu-i386 (scripts/test-i686).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/fwcfg/call_words.h"

#if !defined(__i386__)
#error "this test is for 32-bit x86"
#endif

namespace {

using brivel::fwcfg::CallWords;

int passed = 0, failed = 0;

void Check(bool ok, const char* what, int round) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s (round %d)\n", what, round);
  }
}

// What the last callee saw.
intptr_t seen[3];
uintptr_t first_arg_address;

extern "C" __attribute__((cdecl, noinline)) intptr_t CdeclRead(intptr_t a, intptr_t b, intptr_t c) {
  seen[0] = a, seen[1] = b, seen[2] = c;
  first_arg_address = reinterpret_cast<uintptr_t>(&a);
  return a + b + c + 1;
}

extern "C" __attribute__((stdcall, noinline)) intptr_t StdcallRead(intptr_t a, intptr_t b, intptr_t c) {
  seen[0] = a, seen[1] = b, seen[2] = c;
  first_arg_address = reinterpret_cast<uintptr_t>(&a);
  return a + b + c + 2;
}

extern "C" __attribute__((cdecl, noinline)) intptr_t CdeclOpen() { return 7; }
extern "C" __attribute__((stdcall, noinline)) intptr_t StdcallOpen() { return 8; }

struct Callee {
  const char* name;
  void* fn;
  intptr_t bias;
};

}  // namespace

int main() {
  const Callee reads[] = {
      {"cdecl read", reinterpret_cast<void*>(&CdeclRead), 1},
      {"stdcall read", reinterpret_cast<void*>(&StdcallRead), 2},
  };
  // Lives in this frame across every call: a stack pointer put back wrong
  // by the thunk shows here or ends the program.
  volatile uint32_t guard[8];
  for (auto& g : guard) g = 0x5a5a5a5au;
  uintptr_t addresses[2] = {0, 0};
  for (int round = 0; round < 1000; ++round) {
    for (int i = 0; i < 2; ++i) {
      const Callee& c = reads[i];
      intptr_t got = CallWords(c.fn, round, 0x100, 0x20000);
      if (round % 250 == 0 || got != round + 0x20100 + c.bias) Check(got == round + 0x20100 + c.bias, c.name, round);
      if (round == 0) {
        Check(seen[0] == 0 && seen[1] == 0x100 && seen[2] == 0x20000, "arguments in order", round);
        Check(first_arg_address % 16 == 0, "stack aligned to 16 bytes at the call", round);
        addresses[i] = first_arg_address;
      } else if (first_arg_address != addresses[i]) {
        Check(false, "the stack stays where it was", round);
      }
    }
    intptr_t opened = CallWords(reinterpret_cast<void*>(&CdeclOpen)) + CallWords(reinterpret_cast<void*>(&StdcallOpen));
    if (round % 250 == 0 || opened != 15) Check(opened == 15, "calls without arguments", round);
  }
  bool intact = true;
  for (auto& g : guard) intact = intact && g == 0x5a5a5a5au;
  Check(intact, "the caller's frame is intact", 1000);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
