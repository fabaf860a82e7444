# Run by cpack once it has written a package. The zip generator stores the
# builder's uid and gid, and members in the order the file system lists them;
# both generators give the package's own members the builder's umask.
# strip-nondeterminism sorts a zip's members, and sets the times, owners and
# modes of a zip's or a .deb's members. It leaves a tarball's members alone,
# so GNU tar packs the tarball again: sorted, with the sources' time, root as
# owner, and 755 or 644 as modes whatever the builder's umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  find_program(TAR tar REQUIRED)
  find_program(GZIP gzip REQUIRED)
  get_filename_component(unpacked ${package} DIRECTORY)
  set(unpacked ${unpacked}/normalized)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  execute_process(COMMAND ${TAR} -xzf ${package} -C ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB members RELATIVE ${unpacked} ${unpacked}/*)
  execute_process(
    COMMAND ${TAR} --create --sort=name --format=gnu --mtime=@$ENV{SOURCE_DATE_EPOCH} --owner=0 --group=0
            --numeric-owner --mode=u=rwX,go=rX -C ${unpacked} ${members}
    COMMAND ${GZIP} -9n
    OUTPUT_FILE ${package}
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${unpacked})
endforeach()

find_program(STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT STRIP_NONDETERMINISM)
  message(WARNING "strip-nondeterminism was not found (Debian: strip-nondeterminism), "
    "so the package holds this build's umask, file order and owners")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # Its ar normaliser is off unless asked for.
  if(package MATCHES "\\.tar\\.gz$")
    continue()
  elseif(package MATCHES "\\.deb$")
    set(options --normalizers +ar --type ar)
  else()
    set(options --type zip)
  endif()
  execute_process(
    COMMAND ${STRIP_NONDETERMINISM} ${options} --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
