#include "platform/os.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CException.h"
#include "platform/win32/syscalls.h"

// The runtime's start-up expands no wildcards in the command line, whatever
// its own default: `velmorane *.txt` reaches main as the literal "*.txt".
extern "C" {
int _dowildcard = 0;
}

namespace platform::os {

Syscalls g_syscalls {
    .GetFullPathNameA = ::GetFullPathNameA,
    .CreateFileA = ::CreateFileA,
    .ReadFile = ::ReadFile,
    .WriteFile = ::WriteFile,
    .GetFileType = ::GetFileType,
    .GetFileInformationByHandle = ::GetFileInformationByHandle,
    .GetFinalPathNameByHandleA = ::GetFinalPathNameByHandleA,
    .SetFilePointerEx = ::SetFilePointerEx,
    .SetEndOfFile = ::SetEndOfFile,
    .CloseHandle = ::CloseHandle,
};

int const invalid_argument_error = ERROR_INVALID_PARAMETER;
int const bad_handle_error = ERROR_INVALID_HANDLE;

int cause_of(int error)
{
    switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND: return CFileException::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE: return CFileException::badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return CFileException::tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return CFileException::accessDenied;
    case ERROR_INVALID_HANDLE: return CFileException::invalidFile;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_SEEK: return CFileException::badSeek;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return CFileException::hardIO;
    case ERROR_SHARING_VIOLATION: return CFileException::sharingViolation;
    case ERROR_LOCK_VIOLATION: return CFileException::lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return CFileException::diskFull;
    case ERROR_HANDLE_EOF: return CFileException::endOfFile;
    default: return CFileException::generic;
    }
}

namespace {

Status failure(DWORD error) { return { false, static_cast<int>(error) }; }

Status fail_and_close(HANDLE file)
{
    DWORD const error = GetLastError();
    g_syscalls.CloseHandle(file);
    return failure(error);
}

Status close_and_fail(HANDLE file, DWORD error)
{
    g_syscalls.CloseHandle(file);
    return failure(error);
}

// Calls get(buffer, size), which returns the length of what it put there, or
// the size it needs when that is more, or 0 for an empty text or a failure,
// until all fits.
template <class Get> Status get_text(std::string& text, Get get)
{
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        SetLastError(NO_ERROR);
        DWORD const length = get(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            DWORD const error = GetLastError();
            text.clear();
            return error == NO_ERROR ? Status {} : failure(error);
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            text = std::move(buffer);
            return {};
        }
        buffer.resize(std::size_t { length } + 1);
    }
}

// A name as the system sees it: in UTF-16, through the ANSI code page.
std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    int const size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool same_ascii_ignoring_case(std::wstring_view name, std::string_view ascii)
{
    return name.size() == ascii.size() && std::ranges::equal(name, ascii, [](wchar_t c, char a) {
        return (c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c) == static_cast<wchar_t>(a);
    });
}

// \\.\ and \\?\ (kind '.' or '?'), with either slash.
bool in_namespace(std::wstring_view name, wchar_t kind)
{
    return name.size() >= 4 && separator(name[0]) && separator(name[1]) && name[2] == kind && separator(name[3]);
}

// \??\, which the system takes as a name of its own namespace, as it stands.
bool in_object_namespace(std::wstring_view name)
{
    return name.size() >= 4 && separator(name[0]) && name[1] == L'?' && name[2] == L'?' && separator(name[3]);
}

// After \\?\: a drive path (C:\...) or a UNC path (UNC\server\share\...).
bool names_drive_or_unc(std::wstring_view name)
{
    std::wstring_view const rest = name.substr(4);
    bool const drive = rest.size() >= 3
        && ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z')) && rest[1] == L':'
        && separator(rest[2]);
    bool const unc = rest.size() >= 4 && same_ascii_ignoring_case(rest.substr(0, 3), "UNC") && separator(rest[3]);
    return drive || unc;
}

std::wstring_view last_component(std::wstring_view path)
{
    auto const last = std::find_if(path.rbegin(), path.rend(), separator);
    return path.substr(static_cast<std::size_t>(path.rend() - last));
}

// Whether Windows takes the last component of path for a device, as it does
// in any folder: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 (superscript
// 1, 2 and 3 count as digits too), CONIN$ and CONOUT$, whatever the case,
// whatever follows the first dot or colon, with trailing dots and spaces, and
// spaces before the dot.
bool reserved_device_name(std::wstring_view path)
{
    std::wstring_view name = last_component(path);
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.remove_suffix(1);
    name = name.substr(0, std::min(name.find(L'.'), name.find(L':')));
    while (!name.empty() && name.back() == L' ')
        name.remove_suffix(1);

    for (std::string_view const device : { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" }) {
        if (same_ascii_ignoring_case(name, device))
            return true;
    }
    if (name.size() != 4)
        return false;
    wchar_t const digit = name[3];
    bool const port_number
        = (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
    return port_number
        && (same_ascii_ignoring_case(name.substr(0, 3), "COM") || same_ascii_ignoring_case(name.substr(0, 3), "LPT"));
}

// Refuses, before anything opens it, a name that would reach something other
// than a file on a volume: a name in a device namespace, or a reserved device
// name. full is the name resolved against the current directory.
Status check_name(char const* path, std::wstring& full)
{
    if (in_object_namespace(wide(path)))
        return failure(ERROR_INVALID_NAME);
    std::string resolved;
    Status const status = get_text(resolved,
        [path](char* buffer, DWORD size) { return g_syscalls.GetFullPathNameA(path, size, buffer, nullptr); });
    if (!status.ok)
        return status;
    full = wide(resolved);
    if (in_namespace(full, L'.'))
        return failure(ERROR_INVALID_NAME);
    // A name after \\?\ is taken as it stands, so no device name in it counts.
    if (in_namespace(full, L'?'))
        return names_drive_or_unc(full) ? Status {} : failure(ERROR_INVALID_NAME);
    return reserved_device_name(full) ? failure(ERROR_INVALID_NAME) : Status {};
}

// A file opened by open_disk_file.
struct DiskFile {
    HANDLE handle { INVALID_HANDLE_VALUE };
    BY_HANDLE_FILE_INFORMATION info {};
    bool renamed { false };  // its final name is not the one it was opened by, as through a link
};

// Opens path only when it names a file on a volume, refusing other names
// before the open. Share mode 0 holds the file against every other open of
// it, this process's own included, until the handle is closed.
Status open_disk_file(char const* path, DWORD disposition, DWORD flags, DiskFile& file)
{
    std::wstring full;
    if (Status const status = check_name(path, full); !status.ok)
        return status;
    HANDLE const handle = g_syscalls.CreateFileA(
        path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failure(GetLastError());

    // A pipe or a device that some other name led to.
    SetLastError(NO_ERROR);
    if (DWORD const type = g_syscalls.GetFileType(handle); type != FILE_TYPE_DISK) {
        DWORD const error = GetLastError();
        return close_and_fail(handle, type == FILE_TYPE_UNKNOWN && error != NO_ERROR ? error : ERROR_INVALID_PARAMETER);
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!g_syscalls.GetFileInformationByHandle(handle, &info))
        return fail_and_close(handle);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return close_and_fail(handle, ERROR_ACCESS_DENIED);
    // Windows refuses to open a read-only file for writing, but an
    // administrator's run under another system's permissions may not be.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        return close_and_fail(handle, ERROR_ACCESS_DENIED);
    // A raw volume or disk is a disk file too, and an administrator can open
    // one; only a file on a volume has a name in it.
    std::string final_path;
    Status const named = get_text(final_path, [handle](char* buffer, DWORD size) {
        return g_syscalls.GetFinalPathNameByHandleA(handle, buffer, size, FILE_NAME_OPENED | VOLUME_NAME_NONE);
    });
    if (!named.ok)
        return close_and_fail(handle, static_cast<DWORD>(named.error));
    std::wstring const final_name = wide(final_path);
    std::wstring_view const name = last_component(final_name);
    if (name.empty())
        return close_and_fail(handle, ERROR_INVALID_PARAMETER);
    std::wstring_view const opened = last_component(full);
    file.handle = handle;
    file.info = info;
    file.renamed = CompareStringOrdinal(
                       name.data(), static_cast<int>(name.size()), opened.data(), static_cast<int>(opened.size()), TRUE)
        != CSTR_EQUAL;
    return {};
}

// Each call moves at most this much, well within a DWORD count.
constexpr std::size_t max_chunk = std::size_t { 1 } << 30;

DWORD chunk(std::size_t left) { return static_cast<DWORD>(std::min(left, max_chunk)); }

// OVERLAPPED takes offsets from 2^63 on as commands (all ones appends, all
// ones but the last means the file pointer), so none may reach it.
bool fits_in_offsets(std::uint64_t offset, std::size_t size)
{
    constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return offset <= max_offset && size <= max_offset - offset;
}

OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED overlapped {};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// Writes all size bytes at the file pointer, which moves past them; done
// counts the bytes written, on failure too. A failed call still wrote the
// bytes it reports, so they are never written again.
Status write_all(HANDLE file, char const* bytes, std::size_t size, std::size_t& done)
{
    done = 0;
    while (done < size) {
        DWORD n = 0;
        BOOL const ok = g_syscalls.WriteFile(file, bytes + done, chunk(size - done), &n, nullptr);
        DWORD const error = ok ? NO_ERROR : GetLastError();
        done += n;
        if (!ok)
            return failure(error);
        if (n == 0)
            return failure(ERROR_WRITE_FAULT);
    }
    return {};
}

}  // namespace

Status open_existing(char const* path, Handle& handle)
{
    DiskFile file;
    if (Status const status = open_disk_file(path, OPEN_EXISTING, 0, file); !status.ok)
        return status;
    handle = file.handle;
    return {};
}

Status create_or_empty(char const* path, Handle& handle)
{
    // Not CREATE_ALWAYS: the file may be emptied only once the open has
    // succeeded, so a log that another process holds keeps its content. Nor
    // a file reached through a link, or that has other names: it may be
    // another name of the very data file the run is about to clean. A link
    // that is no reparse point, as other systems' links are under Wine, shows
    // in the final name.
    DiskFile file;
    if (Status const status = open_disk_file(path, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, file); !status.ok)
        return status;
    if ((file.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || file.info.nNumberOfLinks > 1
        || file.renamed)
        return close_and_fail(file.handle, ERROR_CANT_ACCESS_FILE);
    if (!g_syscalls.SetFilePointerEx(file.handle, LARGE_INTEGER {}, nullptr, FILE_BEGIN)
        || !g_syscalls.SetEndOfFile(file.handle))
        return fail_and_close(file.handle);
    handle = file.handle;
    return {};
}

Status read_at(Handle handle, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    if (!fits_in_offsets(offset, size))
        return failure(ERROR_NEGATIVE_SEEK);
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (got < size) {
        OVERLAPPED overlapped = at_offset(offset + got);
        DWORD n = 0;
        BOOL const ok = g_syscalls.ReadFile(handle, bytes + got, chunk(size - got), &n, &overlapped);
        DWORD const error = ok ? NO_ERROR : GetLastError();
        // The bytes that a failed call reports are read all the same.
        got += n;
        // A read from an offset at or past the end reports it as an error.
        if (!ok)
            return error == ERROR_HANDLE_EOF ? Status {} : failure(error);
        if (n == 0)
            break;
    }
    return {};
}

Status write_at(Handle handle, std::uint64_t offset, void const* buffer, std::size_t size)
{
    if (!fits_in_offsets(offset, size))
        return failure(ERROR_NEGATIVE_SEEK);
    std::size_t done = 0;
    auto const* bytes = static_cast<unsigned char const*>(buffer);
    while (done < size) {
        OVERLAPPED overlapped = at_offset(offset + done);
        DWORD n = 0;
        BOOL const ok = g_syscalls.WriteFile(handle, bytes + done, chunk(size - done), &n, &overlapped);
        DWORD const error = ok ? NO_ERROR : GetLastError();
        done += n;
        if (!ok)
            return failure(error);
        if (n == 0)
            return failure(ERROR_WRITE_FAULT);
    }
    return {};
}

Status write_text(Handle handle, char const* text, std::size_t size, std::size_t& written, std::size_t& cut)
{
    // Text mode stores each line feed as CR LF and leaves every other byte,
    // a CR of the text's own included, as it is.
    constexpr std::string_view line_ending = "\r\n";
    assert(cut == 0 || (size > 0 && text[0] == '\n' && cut < line_ending.size()));
    written = 0;
    std::size_t stored_before = cut;  // of the first byte's line ending, by an earlier call
    cut = 0;
    std::array<char, 4096> out;
    while (written < size) {
        std::size_t used = 0;
        std::size_t taken = 0;
        while (written + taken < size && out.size() - used >= line_ending.size()) {
            char const byte = text[written + taken];
            if (byte == '\n') {
                std::string_view const rest = line_ending.substr(taken == 0 ? stored_before : 0);
                used = static_cast<std::size_t>(std::ranges::copy(rest, out.begin() + used).out - out.begin());
            } else {
                out[used++] = byte;
            }
            ++taken;
        }
        std::size_t stored = 0;
        if (Status const status = write_all(handle, out.data(), used, stored); !status.ok) {
            // Bytes whose whole form reached the file count as written. Of a
            // line ending cut in two, the part that reached it is kept in cut,
            // so that the next call stores only the rest.
            for (std::size_t k = 0; k < taken; ++k, stored_before = 0) {
                std::size_t const form = text[written] == '\n' ? line_ending.size() : 1;
                if (stored_before + stored < form) {
                    cut = stored_before + stored;
                    break;
                }
                stored -= form - stored_before;
                ++written;
            }
            return status;
        }
        written += taken;
        stored_before = 0;
    }
    return {};
}

void write_standard(StandardStream stream, char const* text, std::size_t size)
{
    // Text mode, as the runtime's own streams would write: CR LF for each
    // line feed.
    HANDLE const handle = GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    std::size_t written = 0;
    std::size_t cut = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        write_text(handle, text, size, written, cut);
}

Status close(Handle handle)
{
    // The handle is gone even when closing reports an error.
    return g_syscalls.CloseHandle(handle) ? Status {} : failure(GetLastError());
}

bool load_string(unsigned id, std::string& text)
{
    // LoadStringA cuts a string that doesn't fit, so a full buffer is tried
    // again at twice the size.
    std::vector<char> buffer(256);
    for (;;) {
        int const length = LoadStringA(GetModuleHandleA(nullptr), id, buffer.data(), static_cast<int>(buffer.size()));
        if (length <= 0)
            return false;
        if (static_cast<std::size_t>(length) < buffer.size() - 1) {
            text.assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Windows reports both as failed writes already.
void prepare_process() {}

void* module_handle() { return GetModuleHandleA(nullptr); }

char* command_line() { return GetCommandLineA(); }

}  // namespace platform::os
