# Cross-compiles for 64-bit IBM Z Linux, which is big-endian, with Debian's
# s390x cross compilers:
#   cmake --preset linux-s390x
# Every program built here runs under qemu's user-mode emulator, which finds
# the target's loader and libraries under the cross compilers' root.
set(toolchain_prefix s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
find_program(QEMU_S390X qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_S390X} -L ${CMAKE_FIND_ROOT_PATH})
