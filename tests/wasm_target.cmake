# The tests of a tree compiled for WebAssembly. The unit tests that need no
# second process are built here and run under Node, through the toolchain's
# emulator. GoogleTest runs natively too, so the black-box suite is built by a
# native build of this same source tree inside this one, told where the
# tool's module is; it runs it under Node, and ctest here runs its tests.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
include(googletest_source.cmake)
include(GoogleTest)

add_library(test_support STATIC
  support/bytes.cpp
  support/clean_model.cpp
  support/failing_call.cpp
  support/position_cases.cpp
  support/temp_dir.cpp
  support/tool.cpp
)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC GTest::gtest build_settings)
target_compile_features(test_support PUBLIC cxx_std_20)

# A module can't start another process: the concurrency and crash tests,
# which run the tool beside the test, stay with the native builds.
add_executable(unit_tests
  platform/cstring_test.cpp
  platform/cfile_test.cpp
  platform/cfile_block_test.cpp
  platform/posix/os_posix_test.cpp
  platform/win32/names_test.cpp
  platform/cwinapp_test.cpp
  clean/record_pass_test.cpp
  runlog/run_log_test.cpp
  app/run_test.cpp
  app/fatal_test.cpp
  support/failing_allocations.cpp
  app/io_failure_test.cpp
  support/in_process.cpp
)
target_link_libraries(unit_tests PRIVATE app_lib win32_names test_support GTest::gtest_main)
# Node's own files, and memory for the suite's largest files.
target_link_options(unit_tests PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sSINGLE_FILE=1)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 120)

add_executable(fuzz_corpus fuzz/record_pass_fuzz.cpp fuzz/replay_main.cpp support/in_process.cpp)
target_link_libraries(fuzz_corpus PRIVATE app_lib test_support)
add_executable(names_fuzz_corpus fuzz/names_fuzz.cpp fuzz/replay_main.cpp)
target_link_libraries(names_fuzz_corpus PRIVATE win32_names test_support)
foreach(replay fuzz_corpus names_fuzz_corpus)
  target_link_options(${replay} PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sSINGLE_FILE=1)
endforeach()
add_test(NAME FuzzCorpus COMMAND fuzz_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
add_test(NAME NamesFuzzCorpus COMMAND names_fuzz_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/names_corpus)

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
