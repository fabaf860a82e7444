// The only OS-specific surface of the class library. The portable classes
// above it decide what to throw; a backend only translates: it retries
// interrupted calls, finishes partial transfers and passes the error number up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::os {

#ifdef _WIN32
using Handle = void*;
#else
using Handle = int;
#endif

struct Status {
    bool ok { true };
    int error { 0 };  // errno, or GetLastError() on Win32
};

// The system's own error numbers for the failures that the class library
// finds by itself, so that every CFileException carries one kind of number.
extern int const invalid_argument_error;  // EINVAL, or ERROR_INVALID_PARAMETER
extern int const bad_handle_error;  // EBADF, or ERROR_INVALID_HANDLE

// The CFileException cause that fits an error number of the system; generic
// when none fits better.
int cause_of(int error);

// Whether an open of path that failed with error found no file of that name:
// nothing is there under it, not even a symbolic link that leads nowhere, or a
// folder on its way is a file, so that the name can name no file at all. On
// POSIX ENOENT or ENOTDIR; on Windows ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, and ERROR_INVALID_NAME for a name that no file can
// have, such as one holding a tab or a line end.
bool names_no_file(char const* path, int error);

// Opens an existing regular file for reading and writing, held exclusively
// against every other open of it, this process's own included. Fails for a
// missing file, anything that is not a regular file, or a file already held.
Status open_existing(char const* path, Handle& handle);

// Opens or creates a regular file for writing and empties it, but only once it
// is held exclusively: a file that another open holds is left as it was. So
// is an existing file that may be another file's other name, which fails to
// open: one reached through a symbolic link, one with other names, one
// mounted over the name, or, on Windows, any whose final name is not that of
// the file of its name in the folder that its name gives.
Status create_or_empty(char const* path, Handle& handle);

// Reads up to size bytes at offset; got is less than size without a failure
// only at end of file. On a failure, got counts the bytes read before it.
Status read_at(Handle handle, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got);

// Writes all size bytes at offset, or fails.
Status write_at(Handle handle, std::uint64_t offset, void const* buffer, std::size_t size);

// Appends text at the file's current end through text mode: each line feed is
// stored as the platform's line ending. written counts the bytes of text that
// reached the file in full, on failure too. A failure can cut a line ending in
// two: cut then counts the bytes of it that reached the file. The caller hands
// cut back with the rest of the text, whose first byte is that line feed, so
// that only the remainder of its line ending is stored; 0 otherwise.
Status write_text(Handle handle, char const* text, std::size_t size, std::size_t& written, std::size_t& cut);

enum class StandardStream { output, error };

// Writes all of text on the process's standard output or error through text
// mode, as write_text does. A failure is ignored: there is nowhere to report
// it.
void write_standard(StandardStream stream, char const* text, std::size_t size);

// Releases the handle, even when it reports a failure.
Status close(Handle handle);

// Looks up a string of the executable's string table; false when id is unknown.
bool load_string(unsigned id, std::string& text);

// Sets the process up for the class library: a write to a closed pipe or past
// the file size limit becomes a failed call, not a signal that ends the run.
void prepare_process();

// The running executable's module handle and its whole command line.
void* module_handle();
char* command_line();

// The run's arguments, the program's name first, as names cross this seam:
// on POSIX the bytes of argv itself; on Windows the wide command line, split
// by the C runtime's own rules without expanding wildcards, each argument in
// UTF-8, or WTF-8 where it holds an unpaired surrogate. Throws std::bad_alloc
// when memory runs out.
std::vector<std::string> arguments(int argc, char* argv[]);

}  // namespace platform::os
