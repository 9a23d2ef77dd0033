// For the tests built into both builds: where wine answers otherwise than
// Windows, the emulated machine keeps Windows' answer and the Windows build
// checks it on Windows alone.
#pragma once

#ifdef _WIN32
#include "tests/win32/win32_test_util.h"
#endif

namespace brivel::testing {

inline bool UnderWine() {
#ifdef _WIN32
  return win32_test::RunningOnWine();
#else
  return false;
#endif
}

}  // namespace brivel::testing
