# Shared part of the mingw-w64 toolchain files; BRIVEL_WIN32_ARCH (i686 or
# x86_64) and CMAKE_SYSTEM_PROCESSOR are set by the including file.
set(CMAKE_SYSTEM_NAME Windows)
set(BRIVEL_WIN32_TRIPLE ${BRIVEL_WIN32_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${BRIVEL_WIN32_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIVEL_WIN32_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIVEL_WIN32_TRIPLE}-windres)
set(CMAKE_AR ${BRIVEL_WIN32_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${BRIVEL_WIN32_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Static libraries built by scripts/win32-deps, and Debian's mingw sysroot
# (zlib, libgcrypt, libgpg-error).
if(NOT BRIVEL_WIN32_DEPS)
  if(DEFINED ENV{BRIVEL_WIN32_DEPS})
    set(BRIVEL_WIN32_DEPS $ENV{BRIVEL_WIN32_DEPS})
  elseif(DEFINED ENV{BRIVEL_CACHE})
    set(BRIVEL_WIN32_DEPS $ENV{BRIVEL_CACHE}/win32-${BRIVEL_WIN32_ARCH})
  else()
    set(BRIVEL_WIN32_DEPS /var/cache/brivel/win32-${BRIVEL_WIN32_ARCH})
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIVEL_WIN32_DEPS)

set(CMAKE_FIND_ROOT_PATH ${BRIVEL_WIN32_DEPS} /usr/${BRIVEL_WIN32_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives, never import libraries: the release carries its
# libraries inside.
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config must see the target's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${BRIVEL_WIN32_DEPS}/lib/pkgconfig:/usr/${BRIVEL_WIN32_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# GCC 12 reports false -Wrestrict overlaps inside libstdc++'s string
# concatenation once optimised (GCC bug 105651); it would fail -Werror on
# correct code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine64. This kernel cannot execute i386 code: an
# i686 test build names its emulator itself (scripts/wow64-suite gives the
# wow64 runner's wine as CMAKE_CROSSCOMPILING_EMULATOR).
if(BRIVEL_WIN32_ARCH STREQUAL "x86_64")
  find_program(BRIVEL_WINE NAMES wine wine64)
  if(BRIVEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIVEL_WINE})
  endif()
endif()
