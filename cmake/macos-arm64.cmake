# Cross-compiles for macOS on Apple silicon with Zig's C++ driver:
#   cmake --preset macos-arm64
# Its programs are compiled and linked, never run: nothing here runs macOS.
set(zig_target aarch64-macos)
set(CMAKE_SYSTEM_PROCESSOR arm64)
include(${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake)
