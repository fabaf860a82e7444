#include "platform/os.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CException.h"
#include "platform/win32/names.h"
#include "platform/win32/syscalls.h"

// The runtime's start-up expands no wildcards in the command line, whatever
// its own default: `velmorane *.txt` reaches main as the literal "*.txt",
// and no folder is searched for the argument vector that arguments replaces.
extern "C" {
int _dowildcard = 0;
}

// The C runtime's own splitting of the wide command line, which no header
// declares. It keeps what it makes for the life of the process.
struct StartupInfo {
    int new_mode;
};
extern "C" int __cdecl __wgetmainargs(
    int* count, wchar_t*** arguments, wchar_t*** environment, int expand_wildcards, StartupInfo* info);

namespace platform::os {

Syscalls g_syscalls {
    .GetFullPathNameW = ::GetFullPathNameW,
    .GetFileAttributesW = ::GetFileAttributesW,
    .CreateFileW = ::CreateFileW,
    .ReadFile = ::ReadFile,
    .WriteFile = ::WriteFile,
    .GetFileType = ::GetFileType,
    .GetFileInformationByHandle = ::GetFileInformationByHandle,
    .GetFileInformationByHandleEx = ::GetFileInformationByHandleEx,
    .GetFinalPathNameByHandleW = ::GetFinalPathNameByHandleW,
    .SetFilePointerEx = ::SetFilePointerEx,
    .SetEndOfFile = ::SetEndOfFile,
    .SetFileInformationByHandle = ::SetFileInformationByHandle,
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

// Calls get(buffer, size), which returns the length of what it put there, or
// the size it needs when that is more, or 0 for an empty text or a failure,
// until all fits.
template <class Get> Status get_text(std::wstring& text, Get get)
{
    std::wstring buffer(MAX_PATH, L'\0');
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

// Windows names are UTF-16 in wchar_t, so a name's units carry over one by one.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide(std::u16string_view name) { return { name.begin(), name.end() }; }

std::u16string utf16(std::wstring_view name) { return { name.begin(), name.end() }; }

std::wstring_view last_component(std::wstring_view path)
{
    return path.substr(path.size() - win32::last_component(utf16(path)).size());
}

// The name that opens path, found before anything is opened: resolved
// against the current directory by the system's own rules (slashes, . and
// .., trailing dots and spaces, drive-relative names, device names), refused
// when it would reach something other than a file on a volume, and given
// the \\?\ prefix where its length needs it. A name that begins with \\?\ is
// taken as it stands, under the same refusals.
Status name_to_open(char const* path, std::wstring& full)
{
    std::u16string name;
    win32::Given const given = win32::take_given(path, name);
    if (given == win32::Given::refused)
        return failure(ERROR_INVALID_NAME);
    if (given == win32::Given::to_resolve) {
        std::wstring const named = wide(name);
        std::wstring resolved;
        Status const status = get_text(resolved, [&named](wchar_t* buffer, DWORD size) {
            return g_syscalls.GetFullPathNameW(named.c_str(), size, buffer, nullptr);
        });
        if (!status.ok)
            return status;
        name = utf16(resolved);
    }
    if (!win32::to_open(name))
        return failure(ERROR_INVALID_NAME);
    full = wide(name);
    return {};
}

// The name of an open file within its volume, or none for a raw volume or
// disk.
Status final_name(HANDLE handle, std::wstring& name)
{
    Status const status = get_text(name, [handle](wchar_t* buffer, DWORD size) {
        return g_syscalls.GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_OPENED | VOLUME_NAME_NONE);
    });
    // Some systems fail for a name longer than MAX_PATH, whatever the buffer;
    // the file system gives the same name.
    if (status.ok || static_cast<DWORD>(status.error) != ERROR_MORE_DATA)
        return status;
    constexpr std::size_t longest_name = 32767;
    std::vector<DWORD> buffer((sizeof(FILE_NAME_INFO) + longest_name * sizeof(WCHAR)) / sizeof(DWORD) + 1);
    if (!g_syscalls.GetFileInformationByHandleEx(
            handle, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD))))
        return failure(GetLastError());
    auto const* info = reinterpret_cast<FILE_NAME_INFO const*>(buffer.data());
    name.assign(info->FileName, info->FileNameLength / sizeof(WCHAR));
    return {};
}

// A file opened by open_disk_file.
struct DiskFile {
    HANDLE handle { INVALID_HANDLE_VALUE };
    BY_HANDLE_FILE_INFORMATION info {};
    std::wstring name;  // the name it was opened by
    std::wstring final_path;  // its name within its volume, as the system resolved it
    bool created { false };  // the open made it
};

// Closes a file refused once open. One that the open made is deleted first,
// through the handle that made it, so that the refusal leaves nothing behind.
Status refuse(DiskFile const& file, DWORD error)
{
    if (file.created) {
        FILE_DISPOSITION_INFO remove {};
        remove.DeleteFile = TRUE;
        g_syscalls.SetFileInformationByHandle(file.handle, FileDispositionInfo, &remove, sizeof remove);
    }
    g_syscalls.CloseHandle(file.handle);
    return failure(error);
}

Status refuse(DiskFile const& file) { return refuse(file, GetLastError()); }

// What open_disk_file does with a missing file.
enum class Missing { fail, create };

// Opens path only when it names a file on a volume, refusing other names
// before the open. Share mode 0 holds the file against every other open of
// it, this process's own included, until the handle is closed. A file made
// here is made on its own, with the right to delete it, so that one refused
// after all is removed again.
Status open_disk_file(char const* path, Missing missing, DWORD flags, DiskFile& file)
{
    if (Status const status = name_to_open(path, file.name); !status.ok)
        return status;
    auto const open = [&](DWORD access, DWORD disposition) {
        return g_syscalls.CreateFileW(file.name.c_str(), GENERIC_READ | GENERIC_WRITE | access, 0, nullptr, disposition,
            FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    };
    if (missing == Missing::create) {
        file.handle = open(DELETE, CREATE_NEW);
        file.created = file.handle != INVALID_HANDLE_VALUE;
        if (!file.created && GetLastError() != ERROR_FILE_EXISTS)
            return failure(GetLastError());
    }
    if (!file.created) {
        file.handle = open(0, OPEN_EXISTING);
        if (file.handle == INVALID_HANDLE_VALUE)
            return failure(GetLastError());
    }

    // A pipe or a device that some other name led to.
    SetLastError(NO_ERROR);
    if (DWORD const type = g_syscalls.GetFileType(file.handle); type != FILE_TYPE_DISK) {
        DWORD const error = GetLastError();
        return refuse(file, type == FILE_TYPE_UNKNOWN && error != NO_ERROR ? error : ERROR_INVALID_PARAMETER);
    }
    if (!g_syscalls.GetFileInformationByHandle(file.handle, &file.info))
        return refuse(file);
    if ((file.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return refuse(file, ERROR_ACCESS_DENIED);
    // Windows refuses to open a read-only file for writing, but an
    // administrator's run under another system's permissions may not be.
    if ((file.info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        return refuse(file, ERROR_ACCESS_DENIED);
    // A raw volume or disk is a disk file too, and an administrator can open
    // one; only a file on a volume has a name in it.
    if (Status const named = final_name(file.handle, file.final_path); !named.ok)
        return refuse(file, static_cast<DWORD>(named.error));
    if (last_component(file.final_path).empty())
        return refuse(file, ERROR_INVALID_PARAMETER);
    return {};
}

bool same_name(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}

// Fails with ERROR_CANT_ACCESS_FILE unless the file is the one of its name in
// the folder that its name gives: its final name must be that folder's own,
// the folder opened and resolved by the system just as the file was, so that
// junctions and substituted or mapped drives on the way still match, joined
// with the file's name. A file reached any other way, as through a link of
// another system that Wine follows without a reparse point, fails whatever
// the name of the file it led to.
Status check_folders_own(DiskFile const& file)
{
    std::wstring_view const name = last_component(file.name);
    std::wstring const folder_name = file.name.substr(0, file.name.size() - name.size());
    HANDLE const folder
        = g_syscalls.CreateFileW(folder_name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return failure(GetLastError());
    std::wstring folder_path;
    Status named = final_name(folder, folder_path);
    if (!g_syscalls.CloseHandle(folder) && named.ok)
        named = failure(GetLastError());
    if (!named.ok)
        return named;
    // A folder opened by a name that ends in a separator may keep it.
    while (!folder_path.empty() && win32::separator(folder_path.back()))
        folder_path.pop_back();
    return same_name(file.final_path, folder_path + L'\\' + std::wstring(name)) ? Status {}
                                                                                : failure(ERROR_CANT_ACCESS_FILE);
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

bool names_no_file(char const* path, int error)
{
    switch (static_cast<DWORD>(error)) {
    case ERROR_INVALID_NAME: return true;
    // A folder on the way that is a file gives a path not found.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: break;
    default: return false;
    }
    // The open followed links, but the attributes are a link's own: a link
    // that leads nowhere is still something of that name.
    std::wstring full;
    if (!name_to_open(path, full).ok)
        return false;
    if (g_syscalls.GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD const error_of_look = GetLastError();
    return error_of_look == ERROR_FILE_NOT_FOUND || error_of_look == ERROR_PATH_NOT_FOUND;
}

Status open_existing(char const* path, Handle& handle)
{
    DiskFile file;
    if (Status const status = open_disk_file(path, Missing::fail, 0, file); !status.ok)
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
    // in the final name; a file made here is its folder's own.
    DiskFile file;
    if (Status const status = open_disk_file(path, Missing::create, FILE_FLAG_OPEN_REPARSE_POINT, file); !status.ok)
        return status;
    if ((file.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || file.info.nNumberOfLinks > 1)
        return refuse(file, ERROR_CANT_ACCESS_FILE);
    if (Status const status = file.created ? Status {} : check_folders_own(file); !status.ok)
        return refuse(file, static_cast<DWORD>(status.error));
    if (!g_syscalls.SetFilePointerEx(file.handle, LARGE_INTEGER {}, nullptr, FILE_BEGIN)
        || !g_syscalls.SetEndOfFile(file.handle))
        return refuse(file);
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

std::vector<std::string> arguments(int /*argc*/, char* /*argv*/[])
{
    // Not argv: the runtime made it through the ANSI code page, which puts a
    // look-alike, or a question mark, for each character it lacks.
    int count = 0;
    wchar_t** wide_arguments = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo info {};
    if (__wgetmainargs(&count, &wide_arguments, &environment, 0, &info) < 0 || wide_arguments == nullptr)
        throw std::bad_alloc();
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        result.push_back(win32::wtf8_from_utf16(utf16(wide_arguments[i])));
    return result;
}

}  // namespace platform::os
