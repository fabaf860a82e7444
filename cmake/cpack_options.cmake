# Read by cpack before it packs: every time in a package is the time of the
# sources, never the time of the build. SOURCE_DATE_EPOCH, when the caller
# sets it, wins; then the time of the last commit of the source tree's own git
# checkout; then the date of the changelog's newest entry.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch_source "SOURCE_DATE_EPOCH")
else()
  # A tree unpacked inside another repository must not take its time.
  execute_process(
    COMMAND git -C ${CPACK_VELMORANE_SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(top STREQUAL CPACK_VELMORANE_SOURCE_DIR)
    execute_process(
      COMMAND git -C ${CPACK_VELMORANE_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(epoch_source "the last commit")
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(
      COMMAND date -d "${CPACK_VELMORANE_RELEASED}" +%s
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(epoch_source "the changelog's newest entry")
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the package: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
message(STATUS "Package times from ${epoch_source}: $ENV{SOURCE_DATE_EPOCH}")
# A zip stores local times; make them the same everywhere.
set(ENV{TZ} UTC)
