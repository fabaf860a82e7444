# The tests of a tree cross-compiled for Windows. GoogleTest runs natively,
# so the black-box suite is built by a native build of this same source tree
# inside this one, told where the Windows executable and the suite's Windows
# programs are; it runs them under Wine, and ctest here runs its tests.

# The suite's own Windows programs.
add_executable(hold_file support/hold_file.cpp)
add_executable(list_resources support/list_resources.cpp)
foreach(helper hold_file list_resources)
  target_compile_features(${helper} PRIVATE cxx_std_20)
  target_compile_definitions(${helper} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
endforeach()

include(ExternalProject)
set(native_dir ${CMAKE_CURRENT_BINARY_DIR}/native)
ExternalProject_Add(native_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${native_dir}
  # No toolchain file: the runner is built for this machine, with the same
  # warnings as the rest.
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}
    -DVELMORANE_WINDOWS_EXE=$<TARGET_FILE:velmorane>
    -DVELMORANE_WINDOWS_HELPERS=$<TARGET_FILE_DIR:hold_file>
  # Its own make, not a share of this one's jobs.
  BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS ${CMAKE_COMMAND} --build ${native_dir} --target black_box_tests
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS velmorane hold_file list_resources
)

# The unit tests, cross-compiled by a build of their own: GoogleTest needs the
# compilers with POSIX threads, which the tool itself is not built with. They
# run under the native build's Wine launcher, which lists them once built.
set(unit_dir ${CMAKE_CURRENT_BINARY_DIR}/unit)
ExternalProject_Add(windows_unit_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${unit_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-posix.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}
    -DVELMORANE_WINDOWS_UNIT_TESTS=ON
    -DVELMORANE_WINE_LAUNCHER=${native_dir}/tests/wine.sh
  BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS ${CMAKE_COMMAND} --build ${unit_dir} --target unit_tests
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS native_tests
)

# Each build lists its tests when it is built; until then ctest shows that it
# is missing.
foreach(build native unit)
  set(tests_file ${${build}_dir}/tests/CTestTestfile.cmake)
  file(CONFIGURE OUTPUT ${build}_tests.cmake CONTENT [[
if(EXISTS "@tests_file@")
  include("@tests_file@")
else()
  add_test(@build@_tests_NOT_BUILT @build@_tests_NOT_BUILT)
endif()
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${build}_tests.cmake)
endforeach()
