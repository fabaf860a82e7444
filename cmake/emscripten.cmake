# Compiles for WebAssembly with Debian's Emscripten:
#   cmake --preset web
# Its compiler finds the JavaScript parser it needs only through NODE_PATH,
# which the preset sets. Every program built here runs under Node.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
find_program(NODE node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NODE})
