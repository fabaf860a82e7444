# GoogleTest for a cross-compiled suite, built here from Debian's sources with
# this tree's compilers: no library of this machine's fits the target.
set(VELMORANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# A WebAssembly module runs on one thread.
if(EMSCRIPTEN)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
add_subdirectory(${VELMORANE_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)
