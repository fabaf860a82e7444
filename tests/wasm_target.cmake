# The tests of a tree compiled for WebAssembly. The unit tests, which need no
# second process there, run as modules under Node, through the toolchain's
# emulator, on the machine's own files. GoogleTest runs natively too, so the
# black-box suite is built by a native build of this same source tree inside
# this one, told where the tool's module is; it runs it under Node, and ctest
# here runs its tests.
foreach(program unit_tests fuzz_corpus names_fuzz_corpus)
  target_link_options(${program} PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sSINGLE_FILE=1)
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
    -DVELMORANE_WASM_TOOL=$<TARGET_FILE:velmorane>
  # Its own make, not a share of this one's jobs.
  BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS ${CMAKE_COMMAND} --build ${native_dir} --target black_box_tests
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS velmorane
)

# The native build lists its tests when it is built; until then ctest shows
# that it is missing.
set(tests_file ${native_dir}/tests/CTestTestfile.cmake)
file(CONFIGURE OUTPUT native_tests.cmake CONTENT [[
if(EXISTS "@tests_file@")
  include("@tests_file@")
else()
  add_test(native_tests_NOT_BUILT native_tests_NOT_BUILT)
endif()
]] @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/native_tests.cmake)
