# Cross build for i686 Windows with mingw-w64 (posix threads variant, so that
# std::thread works). Everything is linked statically: the program needs no
# DLL beyond Windows' own.
set(BRIVEL_WIN32_ARCH i686)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
