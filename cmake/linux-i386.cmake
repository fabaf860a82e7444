# Cross-compiles for 32-bit x86 Linux with Debian's i686 cross compilers:
#   cmake --preset linux-i386
# This machine runs their programs natively, so nothing stands in front of
# them.
set(toolchain_prefix i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
