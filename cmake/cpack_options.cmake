# Read by cpack before it packs: every time in a package is the time of the
# sources, never the time of the build. SOURCE_DATE_EPOCH, when the caller
# sets it, wins; then the last commit's time; then the changelog's newest
# entry, for a tree that is not a git checkout.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C ${CPACK_VELMORANE_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS ${CPACK_VELMORANE_SOURCE_DIR}/CHANGELOG trailer REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^.*>  " "" released "${trailer}")
    execute_process(
      COMMAND date -d "${released}" +%s
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed)
  endif()
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the package: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
# A zip stores local times; make them the same everywhere.
set(ENV{TZ} UTC)
