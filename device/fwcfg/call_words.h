// Calls into a library whose calling convention is not known for certain.
// On 32-bit x86 the vendor's exports may be stdcall (the callee pops its
// arguments) or cdecl (the caller does); calling one as the other leaves
// the stack off by the arguments' size. Elsewhere there is one convention.
// Kept free of any other header of the agent, so that it also builds and
// runs as a 32-bit Linux program in the tests.
#pragma once

#include <cstdint>

namespace brivel::fwcfg {

// Calls the function at `fn`, which takes no argument and returns a
// machine word.
intptr_t CallWords(void* fn);

// Calls the function at `fn`, which takes three machine words in this
// order and returns one.
intptr_t CallWords(void* fn, intptr_t a0, intptr_t a1, intptr_t a2);

}  // namespace brivel::fwcfg
