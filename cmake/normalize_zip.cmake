# Run by cpack once it has written the zip. The zip generator stores the
# builder's uid and gid, and members in the order the file system lists them;
# strip-nondeterminism sorts the members and sets their times and owners.
find_program(STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT STRIP_NONDETERMINISM)
  message(WARNING "strip-nondeterminism was not found (Debian: strip-nondeterminism), "
    "so the zip holds this build's file order and owners")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${STRIP_NONDETERMINISM} --type zip --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
