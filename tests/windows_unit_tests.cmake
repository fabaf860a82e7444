# The unit tests of the class library and the run log, cross-compiled for
# Windows and run under Wine through VELMORANE_WINE_LAUNCHER. GoogleTest is
# built here from Debian's sources, with this tree's compilers.
set(VELMORANE_WINE_LAUNCHER "" CACHE FILEPATH "The program that runs a Windows program under Wine")
include(googletest_source.cmake)
include(GoogleTest)

add_library(test_support STATIC
  support/bytes.cpp
  support/clean_model.cpp
  support/in_process.cpp
  support/position_cases.cpp
  support/temp_dir.cpp
  support/win32_failing_call.cpp
)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC GTest::gtest)
target_compile_features(test_support PUBLIC cxx_std_20)
target_compile_definitions(test_support PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)

add_executable(unit_tests
  platform/cstring_test.cpp
  platform/cfile_test.cpp
  platform/cwinapp_test.cpp
  platform/win32/names_test.cpp
  platform/win32/os_win32_test.cpp
  runlog/run_log_test.cpp
)
target_link_libraries(unit_tests PRIVATE app_lib win32_names test_support GTest::gtest_main)
# Beside the unit tests, which start it to see a wide command line's way in.
add_executable(print_arguments support/print_arguments.cpp)
target_link_libraries(print_arguments PRIVATE platform_lib)
add_dependencies(unit_tests print_arguments)
set_target_properties(unit_tests PROPERTIES CROSSCOMPILING_EMULATOR ${VELMORANE_WINE_LAUNCHER})
# Every case is its own Wine process, started while the suite's one
# wineserver is up.
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 120 PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
