# Cross-compiles for macOS on Intel processors with Zig's C++ driver:
#   cmake --preset macos-x86_64
# Its programs are compiled and linked, never run: nothing here runs macOS.
set(zig_target x86_64-macos)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake)
