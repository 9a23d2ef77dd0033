#include "device/fwcfg/call_words.h"

namespace brivel::fwcfg {

#if defined(__i386__)

namespace {

// Pushes the three words, calls, and puts the stack pointer back from a
// callee-saved register, whatever the callee popped. The stack is 16-byte
// aligned at the call, as the System V ABI wants and Windows tolerates.
// A callee that takes fewer words ignores the rest in either convention.
// Not inlined: the call happens behind the compiler's back, so nothing of
// a caller may be live in registers the callee is free to change.
__attribute__((noinline)) intptr_t CallThree(void* fn, const intptr_t* words) {
  intptr_t result;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $4, %%esp\n\t"
      "pushl 8(%%ecx)\n\t"
      "pushl 4(%%ecx)\n\t"
      "pushl (%%ecx)\n\t"
      "call *%%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "+c"(words)
      : "0"(fn)
      : "edx", "esi", "memory", "cc");
  return result;
}

}  // namespace

intptr_t CallWords(void* fn) {
  const intptr_t words[3] = {0, 0, 0};
  return CallThree(fn, words);
}

intptr_t CallWords(void* fn, intptr_t a0, intptr_t a1, intptr_t a2) {
  const intptr_t words[3] = {a0, a1, a2};
  return CallThree(fn, words);
}

#else

intptr_t CallWords(void* fn) { return reinterpret_cast<intptr_t (*)()>(fn)(); }

intptr_t CallWords(void* fn, intptr_t a0, intptr_t a1, intptr_t a2) {
  return reinterpret_cast<intptr_t (*)(intptr_t, intptr_t, intptr_t)>(fn)(a0, a1, a2);
}

#endif

}  // namespace brivel::fwcfg
