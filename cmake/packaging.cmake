# What `cmake --install` and `cpack` ship: the executable with its manual page,
# licence and changelog as a Debian package on Linux, the static executable
# with its manual page, README and licence as a tarball for any Linux, and the
# executable with its README and licence as a zip on Windows. Two builds of one
# commit give byte-identical packages.
include(GNUInstallDirs)

# The changelog's newest entry must name the version built here, so no version
# leaves without its entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG newest_entry LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
if(NOT newest_entry MATCHES "^${PROJECT_NAME} \\(${version_pattern}\\) ")
  message(FATAL_ERROR "CHANGELOG's newest entry is not for ${PROJECT_NAME} ${PROJECT_VERSION}: "
    "add one on top")
endif()
# Its trailer dates the release: the manual page shows the day, and packages
# built outside a git checkout take their time from it.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG newest_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT newest_trailer MATCHES ">  ([A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) [0-9:]+ [+-][0-9]+)$")
  message(FATAL_ERROR "CHANGELOG's newest entry has no date in its trailer line")
endif()
set(VELMORANE_RELEASED "${CMAKE_MATCH_1}")
set(day ${CMAKE_MATCH_2})
set(month_name ${CMAKE_MATCH_3})
set(year ${CMAKE_MATCH_4})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${month_name} month)
if(month EQUAL -1)
  message(FATAL_ERROR "CHANGELOG's newest entry is dated in no month: ${month_name}")
endif()
math(EXPR month "${month} + 1")
math(EXPR day "${day}")
string(REGEX REPLACE "^([0-9])$" "0\\1" month ${month})
string(REGEX REPLACE "^([0-9])$" "0\\1" day ${day})
set(VELMORANE_RELEASE_DAY ${year}-${month}-${day})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CHANGELOG ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md)

# The manual page carries the project's version and release day.
configure_file(${PROJECT_SOURCE_DIR}/app/velmorane.1.in ${PROJECT_BINARY_DIR}/app/velmorane.1 @ONLY)

# Folders made by the install get the same mode whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(package_dir ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${package_dir})
if(WIN32)
  # Notepad users get CR LF line ends, whatever the checkout has.
  foreach(text README.md:README.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" text ${text})
    list(GET text 0 source)
    list(GET text 1 target)
    file(READ ${PROJECT_SOURCE_DIR}/${source} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${package_dir}/${target} "${content}")
  endforeach()
  install(TARGETS velmorane RUNTIME DESTINATION .)
  install(FILES ${package_dir}/README.txt ${package_dir}/LICENSE.txt DESTINATION .)
elseif(VELMORANE_STATIC)
  # One folder that users of any distribution unpack where they like.
  install(TARGETS velmorane RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/app/velmorane.1 ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION .)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian's copyright format, with the licence's own text.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)")
    message(FATAL_ERROR "LICENSE has no copyright line")
  endif()
  set(holders ${CMAKE_MATCH_1})
  string(FIND "${licence}" "Permission is hereby granted" start)
  string(SUBSTRING "${licence}" ${start} -1 terms)
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE ${package_dir}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holders}\n"
    "License: Expat\n"
    " ${terms}\n")

  # Debian ships manual pages and changelogs compressed, with no time stamp
  # or file name inside.
  find_program(GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${package_dir}/velmorane.1.gz ${package_dir}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/app/velmorane.1 ${package_dir}/velmorane.1
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/CHANGELOG ${package_dir}/changelog
    COMMAND ${GZIP} -9nf ${package_dir}/velmorane.1 ${package_dir}/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/app/velmorane.1 ${PROJECT_SOURCE_DIR}/CHANGELOG
    COMMENT "Compressing the manual page and the changelog"
    VERBATIM)
  add_custom_target(compressed_docs ALL DEPENDS ${package_dir}/velmorane.1.gz ${package_dir}/changelog.gz)

  install(TARGETS velmorane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${package_dir}/velmorane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${package_dir}/copyright ${package_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  # macOS and FreeBSD: the executable and its manual page where the system's
  # own go, and no package. Releases are made on Linux, where no program for
  # these systems runs, and a release ships no executable that never ran.
  install(TARGETS velmorane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/app/velmorane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  return()
endif()

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clear bit 7 of an old 8-bit text file in place")
set(CPACK_PACKAGE_DESCRIPTION
    "velmorane reads a file as 128-byte records and clears bit 7 of every byte,
writing each changed record back over itself; the file's length never changes.
It stops at a tail shorter than a record or at a record that begins with
Ctrl-Z (0x1A), and lists the changed records in Velmorane.Log.")
set(CPACK_PACKAGE_VENDOR "Velmorane maintainers")
set(CPACK_PACKAGE_CONTACT "Velmorane maintainers <maintainers@users.noreply.c-seed-dca53fa4.example>")
# Sets the packages' times from the sources when cpack runs.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_VELMORANE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_VELMORANE_RELEASED ${VELMORANE_RELEASED})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/normalize_package.cmake)
if(WIN32)
  # velmorane-<version>-win64.zip, holding one folder of that name.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
elseif(VELMORANE_STATIC)
  # velmorane-<version>-linux-<processor>.tar.gz, holding one folder of that
  # name.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_STRIP_FILES ON)
else()
  # velmorane_<version>_<architecture>.deb; dpkg-shlibdeps (from dpkg-dev)
  # works out its dependencies.
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    # dpkg here knows this machine's architecture and its C library, not the
    # target's: the package names the target's architecture, and
    # cpack_options.cmake reads the C library it needs from the executable.
    set(debian_architectures i686:i386 x86_64:amd64 aarch64:arm64 riscv64:riscv64 s390x:s390x)
    list(FILTER debian_architectures INCLUDE REGEX "^${CMAKE_SYSTEM_PROCESSOR}:")
    if(NOT debian_architectures)
      message(FATAL_ERROR "no Debian architecture for the processor ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    string(REGEX REPLACE "^.*:" "" CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architectures})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_VELMORANE_EXECUTABLE ${PROJECT_BINARY_DIR}/velmorane)
  endif()
endif()
include(CPack)
