# Cross-compiles for 64-bit Arm Linux with Debian's aarch64 cross compilers:
#   cmake --preset linux-arm64
# Every program built here runs under qemu's user-mode emulator, which finds
# the target's loader and libraries under the cross compilers' root.
set(toolchain_prefix aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
find_program(QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -L ${CMAKE_FIND_ROOT_PATH})
