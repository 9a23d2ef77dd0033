# Cross build for x86_64 Windows with mingw-w64 (posix threads variant, so that
# std::thread works). Everything is linked statically: the program needs no
# DLL beyond Windows' own.
set(BRIVEL_WIN32_ARCH x86_64)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
