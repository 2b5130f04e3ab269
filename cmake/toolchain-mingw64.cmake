# Cross-builds the Windows program (64-bit) with MinGW-w64, the variant with
# POSIX threads. The C and C++ runtimes and winpthread are linked in, so that
# synmir.exe runs alone, without the toolchain's DLLs beside it:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SYNMIR_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${SYNMIR_MINGW_PREFIX}-g++-posix ${SYNMIR_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${SYNMIR_MINGW_PREFIX}-gcc-posix ${SYNMIR_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${SYNMIR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SYNMIR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
