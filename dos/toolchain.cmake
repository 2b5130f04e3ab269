# 16-bit real-mode DOS code from clang and lld: no C library, no start files.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(DOS_TARGET_FLAGS "--target=i386-unknown-none-elf -m16 -march=i386")
set(CMAKE_CXX_FLAGS_INIT "${DOS_TARGET_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${DOS_TARGET_FLAGS}")
find_program(DOS_LINKER NAMES ld.lld ld.lld-14 REQUIRED)
find_program(DOS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
find_program(DOS_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
# The linker itself, with our script: the compiler driver would add host files.
set(CMAKE_CXX_LINK_EXECUTABLE "${DOS_LINKER} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
