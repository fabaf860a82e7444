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

# A cross-compiled executable needs the C library from the newest symbol
# version that it asks of it, the loader's included; the package depends on
# that release of Debian's libc6, as dpkg-shlibdeps would have it depend.
if(CPACK_VELMORANE_EXECUTABLE)
  execute_process(
    COMMAND ${CPACK_READELF_EXECUTABLE} --version-info --wide ${CPACK_VELMORANE_EXECUTABLE}
    OUTPUT_VARIABLE versions RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_READELF_EXECUTABLE} could not read ${CPACK_VELMORANE_EXECUTABLE}")
  endif()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" needed "${versions}")
  set(newest "")
  foreach(version IN LISTS needed)
    string(REPLACE "Name: GLIBC_" "" version ${version})
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  if(NOT newest)
    message(FATAL_ERROR "${CPACK_VELMORANE_EXECUTABLE} asks the C library for no symbol version")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
  message(STATUS "Package depends on ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
