# Checks what a run loads before it starts: no shared C++ runtime and no
# stream library, whose start-up would cost every run on a small file more
# than its own work. Only the C library and the loader may be needed, and a
# sanitizer's runtime in a sanitized build. The loader is ld-linux*.so.N on
# x86, Arm and RISC-V, and ld64.so.1 on 64-bit IBM Z.
# A static build's executable must need nothing at all, not even a loader.
# Run as: cmake -DEXE=<executable> [-DREADELF=<readelf> -DNM=<nm>] [-DSTATIC=ON] -P start_up_check.cmake
# A cross build names its toolchain's tools, which know the target's format.

if(NOT READELF)
  find_program(READELF readelf)
endif()
if(NOT NM)
  find_program(NM nm)
endif()
if(NOT READELF OR NOT NM)
  message("readelf or nm not found (Debian package binutils): the start-up was not checked")
  return()
endif()

execute_process(COMMAND ${READELF} --dynamic "${EXE}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf --dynamic ${EXE} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" entries "${dynamic}")
if(STATIC)
  execute_process(COMMAND ${READELF} --program-headers "${EXE}" OUTPUT_VARIABLE headers)
  if(entries OR headers MATCHES "INTERP")
    message(FATAL_ERROR "${EXE} is not fully static: it needs a loader or a shared library")
  endif()
endif()
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
  if(NOT library MATCHES "^(libc\\.so\\.[0-9]+|ld-linux.*|ld64\\.so\\.[0-9]+|lib[a-z]*san\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "${EXE} needs ${library}")
  endif()
  list(APPEND needed "${library}")
endforeach()

# The stream library starts up wherever a stream is used at all.
execute_process(COMMAND ${NM} --demangle "${EXE}" OUTPUT_VARIABLE symbols)
if(symbols MATCHES "std::ios_base::Init")
  message(FATAL_ERROR "${EXE} starts the stream library")
endif()
if(STATIC)
  message("${EXE} is fully static")
else()
  list(JOIN needed ", " needed)
  message("${EXE} needs only ${needed}")
endif()
