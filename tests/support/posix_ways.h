// Which ways the POSIX backend of this build takes where systems differ, so
// that a test of one system's way skips, with the reason, where the build
// takes another's.
#pragma once

namespace support {

#if defined(__linux__) && !defined(VELMORANE_PORTABLE_POSIX)
// Linux's own: a record lock on the open file beside its flock, and statx to
// tell a file mounted over the log's name.
inline constexpr bool linux_ways = true;
#else
// macOS's and FreeBSD's, which the portable build takes on Linux too: flock
// alone, and a device number to tell a mounted log.
inline constexpr bool linux_ways = false;
#endif

// Whether the tool's lock meets another process's record lock on the whole
// file: on Linux through a record lock of its own, and on macOS and FreeBSD
// because flock and record locks share one list there. On Linux, the portable
// build's flock alone doesn't.
#if defined(__linux__)
inline constexpr bool record_locks_met = linux_ways;
#else
inline constexpr bool record_locks_met = true;
#endif

// Whether a log on another device than its folder is refused as a mount of
// its own: everywhere but on macOS, where only a folder can be mounted on, and
// in a WebAssembly module, whose file system in a browser mounts nothing over
// a file. On Linux, only where statx can't tell.
#if defined(__APPLE__) || defined(__EMSCRIPTEN__)
inline constexpr bool devices_compared = false;
#else
inline constexpr bool devices_compared = true;
#endif

inline constexpr char const* without_linux_ways
    = "this build takes the ways of macOS and FreeBSD, without statx or record locks on open files";

}  // namespace support
