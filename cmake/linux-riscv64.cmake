# Cross-compiles for 64-bit RISC-V Linux with Debian's riscv64 cross
# compilers:
#   cmake --preset linux-riscv64
# Every program built here runs under qemu's user-mode emulator, which finds
# the target's loader and libraries under the cross compilers' root.
set(toolchain_prefix riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
find_program(QEMU_RISCV64 qemu-riscv64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_RISCV64} -L ${CMAKE_FIND_ROOT_PATH})
