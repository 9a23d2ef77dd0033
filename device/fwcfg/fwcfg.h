// Access to the fw_cfg device through its vendor library, libfwcfg.dll,
// loaded at run time from the program directory (then the system
// directory). Statuses follow the library's convention: 0 is success.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace brivel::fwcfg {

// The library's exports are called through CallWords (call_words.h), so a
// 32-bit library may be built stdcall or cdecl alike.

// Loads the library (again at every call; a loaded one is kept) and
// declares its four functions, resolved at their first call. Returns 1 when
// the library cannot be loaded, 0 otherwise.
intptr_t Init();

// Opens the device with FwCfg_Open. Returns the library's status; 1 when
// Init has not succeeded or the function cannot be resolved.
intptr_t FwOpen();

// Reads the document into `buffer` (not empty) with FwCfg_Read. Returns the
// count the library delivered and its status; (0, 1) when Init has not
// succeeded, the function cannot be resolved or the buffer is empty.
std::pair<uint32_t, intptr_t> FwRead(std::span<char> buffer);

}  // namespace brivel::fwcfg
