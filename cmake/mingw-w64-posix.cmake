# As mingw-w64.cmake, with the compilers whose C++ runtime has POSIX threads,
# which GoogleTest needs (std::mutex): the Windows unit tests are built with
# them, while the tool itself keeps the default compilers.
set(toolchain_threads -posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
