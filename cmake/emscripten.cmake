# Compiles for WebAssembly with Debian's Emscripten:
#   cmake --preset web
# Every program built here runs under Node.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
find_program(NODE node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NODE})
# Debian's emcc finds the JavaScript parser that its links need only through
# NODE_PATH, so every link is given it, whoever starts the build.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
