# Run by cpack once it has written a package. The zip generator stores the
# builder's uid and gid, and members in the order the file system lists them;
# both generators give the package's own members the builder's umask.
# strip-nondeterminism sorts a zip's members, and sets the times, owners and
# modes of a zip's or a .deb's members.
find_program(STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT STRIP_NONDETERMINISM)
  message(WARNING "strip-nondeterminism was not found (Debian: strip-nondeterminism), "
    "so the package holds this build's umask, file order and owners")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # Its ar normaliser is off unless asked for.
  if(package MATCHES "\\.deb$")
    set(options --normalizers +ar --type ar)
  else()
    set(options --type zip)
  endif()
  execute_process(
    COMMAND ${STRIP_NONDETERMINISM} ${options} --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
