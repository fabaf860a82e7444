# The black-box tests against a Windows velmorane.exe, run under Wine in a
# prefix of this tree. One wineserver stays up for the whole test run, so
# each case starts its programs in a fraction of a second.
find_program(WINE wine REQUIRED)
find_program(WINESERVER wineserver REQUIRED)
set(wine_prefix ${CMAKE_CURRENT_BINARY_DIR}/wineprefix)
set(wine_launcher ${CMAKE_CURRENT_BINARY_DIR}/wine.sh)
# Other users' prefixes are named for this tree, so two trees never share one.
execute_process(COMMAND id -u OUTPUT_VARIABLE owner_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
string(MD5 prefix_tag ${wine_prefix})
string(SUBSTRING ${prefix_tag} 0 12 prefix_tag)
set(nobody_uid 65534)
configure_file(support/wine.sh.in wine.sh @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

target_compile_definitions(cli_tests PRIVATE VELMORANE_EXE="${VELMORANE_WINDOWS_EXE}" VELMORANE_WINDOWS=1
  VELMORANE_WASM=0 VELMORANE_LAUNCHER="${wine_launcher}" VELMORANE_WINDOWS_HELPERS="${VELMORANE_WINDOWS_HELPERS}"
  VELMORANE_WINE_PREFIX="${wine_prefix}")

add_test(NAME wine_start COMMAND ${wine_launcher} --start)
add_test(NAME wine_stop COMMAND ${wine_launcher} --stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
# A case that hangs under Wine fails instead of holding up the run.
gtest_discover_tests(cli_tests DISCOVERY_TIMEOUT 60 PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
