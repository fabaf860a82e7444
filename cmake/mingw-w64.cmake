# Cross-compiles for 64-bit Windows with the mingw-w64 toolchain:
#   cmake --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(toolchain_prefix x86_64-w64-mingw32)
# mingw-w64-posix.cmake asks for the compilers of another threading model.
set(CMAKE_C_COMPILER ${toolchain_prefix}-gcc${toolchain_threads})
set(CMAKE_CXX_COMPILER ${toolchain_prefix}-g++${toolchain_threads})
set(CMAKE_RC_COMPILER ${toolchain_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${toolchain_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No Windows machine has the toolchain's runtime DLLs, so every executable
# carries its runtime inside and needs only the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
