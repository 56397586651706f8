# Cross build of the 32-bit Windows module with Debian's mingw-w64 toolchain:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
# The module is built with the win32 thread model, which keeps winpthread out
# of it, and the C and C++ runtimes are linked statically so that it imports
# only system DLLs. The unit tests use std::thread, which only the posix
# thread model has; their build passes -DDESKCODEC_MINGW_THREADS=posix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(DESKCODEC_MINGW_THREADS win32 CACHE STRING "mingw-w64 thread model: win32 (the module) or posix")
set(DESKCODEC_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${DESKCODEC_MINGW_PREFIX}-gcc-${DESKCODEC_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${DESKCODEC_MINGW_PREFIX}-g++-${DESKCODEC_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${DESKCODEC_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${DESKCODEC_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${DESKCODEC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine; the caller provides the prefix and settings.
find_program(DESKCODEC_WINE NAMES wine)
if(DESKCODEC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DESKCODEC_WINE})
endif()
