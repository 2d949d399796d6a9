# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with mingw-w64 (i686): the DLL the existing host loads,
# and the Windows test host that loads it under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PBXLINK_MINGW_PREFIX i686-w64-mingw32)
# The win32 thread model by name: the posix one links winpthreads, which needs Windows Vista
# functions, and the plain names follow whichever model the machine's alternatives point at.
find_program(CMAKE_C_COMPILER NAMES ${PBXLINK_MINGW_PREFIX}-gcc-win32 ${PBXLINK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PBXLINK_MINGW_PREFIX}-g++-win32 ${PBXLINK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PBXLINK_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJDUMP NAMES ${PBXLINK_MINGW_PREFIX}-objdump)

# Libraries and headers come from the cross sysroot only; build tools from the machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PBXLINK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
