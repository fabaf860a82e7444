# Read after CMake's rules for Apple's compilers. Zig's linker takes no -v, so
# CMake asks only the compiler to describe itself.
set(CMAKE_C_VERBOSE_FLAG "-v")
set(CMAKE_CXX_VERBOSE_FLAG "-v")
