#include "platform/os.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#if defined(__APPLE__)
#include <crt_externs.h>
#elif defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

#include "platform/CException.h"
#include "platform/posix/syscalls.h"
#include "platform/string_table.h"

namespace platform::os {

// A 32-bit off_t would refuse every file of 2 GiB or more; the build asks for
// 64-bit offsets, and a system that can't give them gets no binary.
static_assert(sizeof(off_t) >= 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");

Syscalls g_syscalls = {
    .stat = ::stat,
    .lstat = ::lstat,
    .open = [](char const* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .pread = ::pread,
    .pwrite = ::pwrite,
    .write = ::write,
    .fstat = ::fstat,
    .flock = ::flock,
    .fcntl = [](int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); },
    .ftruncate = ::ftruncate,
    .close = ::close,
    .unlink = ::unlink,
#if defined(__linux__)
    .statx = ::statx,
#endif
};

int const invalid_argument_error = EINVAL;
int const bad_handle_error = EBADF;

int cause_of(int error)
{
    switch (error) {
    case ENOENT: return CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return CFileException::badPath;
    case EMFILE:
    case ENFILE: return CFileException::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return CFileException::accessDenied;
    case EBADF: return CFileException::invalidFile;
    case ESPIPE:
    case EOVERFLOW: return CFileException::badSeek;
    case EIO: return CFileException::hardIO;
    case EWOULDBLOCK: return CFileException::sharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return CFileException::diskFull;
    default: return CFileException::generic;
    }
}

namespace {

Status failure(int error) { return { false, error }; }

// Makes the call again for as long as a signal interrupts it.
template <class Call> auto retrying(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

Status fail_and_close(int fd)
{
    int const error = errno;
    g_syscalls.close(fd);
    return failure(error);
}

// O_NONBLOCK keeps the open itself from waiting on a FIFO or a device that
// took the place of the file just looked at; for a regular file it means
// nothing, and anything else is refused right after.
constexpr int open_flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// Why a file that exists can't be opened, or 0. A file whose mode lets
// nobody write it was made read-only on purpose, and root, whom permission
// bits don't bind, is refused it too.
int unusable(struct stat const& info)
{
    if (!S_ISREG(info.st_mode))
        return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? EACCES : 0;
}

// Opens path only when it names a regular file that some user may write:
// opening a device can act on it (a watchdog, a tape that rewinds), so
// anything else is refused by its name first. A missing file is created only
// with O_CREAT, and then exclusively, so that created tells whether this call
// made it.
Status open_regular(char const* path, int flags, int& fd, struct stat& info, bool& created)
{
    struct stat named {};
    created = retrying([&] { return g_syscalls.stat(path, &named); }) != 0;
    if (created && (errno != ENOENT || (flags & O_CREAT) == 0))
        return failure(errno);
    if (!created) {
        if (int const error = unusable(named); error != 0)
            return failure(error);
        flags &= ~O_CREAT;
    }

    fd = retrying([&] { return g_syscalls.open(path, created ? flags | O_EXCL : flags, 0666); });
    if (fd < 0)
        return failure(errno);
    if (retrying([&] { return g_syscalls.fstat(fd, &info); }) != 0)
        return fail_and_close(fd);
    // A file made here is a regular one, whatever the umask left of its mode.
    if (int const error = created ? 0 : unusable(info); error != 0) {
        g_syscalls.close(fd);
        return failure(error);
    }
    return {};
}

// Where the systems differ, an act has a branch per system, chosen by the
// operating system. The portable build takes macOS's and FreeBSD's branches
// on Linux too, so that the whole suite runs them here.
#if defined(__linux__) && !defined(VELMORANE_PORTABLE_POSIX)
// On Linux, flock and record locks never meet, so both kinds that other
// programs take are taken: flock, and a record lock on the whole file. The
// record lock belongs to the open file, not the process, so two opens in one
// process conflict with either.
Status lock_exclusive(int fd, struct stat const&)
{
    struct flock whole_file {};
    whole_file.l_type = F_WRLCK;
    whole_file.l_whence = SEEK_SET;
    if (retrying([&] { return g_syscalls.flock(fd, LOCK_EX | LOCK_NB); }) != 0)
        return failure(errno);
    // A kernel too old for record locks on open files rejects the command
    // itself; the flock then has to do.
    if (retrying([&] { return g_syscalls.fcntl(fd, F_OFD_SETLK, &whole_file); }) != 0 && errno != EINVAL)
        return failure(errno);
    return {};
}

// Both locks go with the descriptor.
void unlock(int) {}
#elif defined(__EMSCRIPTEN__)
// A WebAssembly module runs one run at a time in memory of its own: in a
// browser no other program can open its files, and its flock never refuses.
// What a file must be held against is the module's own other opens, so it
// keeps the files it holds, by device and inode, until their descriptors
// close.
struct HeldFile {
    int fd;
    dev_t device;
    ino_t inode;
};
std::array<HeldFile, 16> s_held_files {};
std::size_t s_held_count = 0;

Status lock_exclusive(int fd, struct stat const& info)
{
    if (retrying([&] { return g_syscalls.flock(fd, LOCK_EX | LOCK_NB); }) != 0)
        return failure(errno);
    auto const held_end = s_held_files.begin() + std::ptrdiff_t(s_held_count);
    if (std::any_of(s_held_files.begin(), held_end,
            [&](HeldFile const& held) { return held.device == info.st_dev && held.inode == info.st_ino; }))
        return failure(EWOULDBLOCK);
    if (s_held_count == s_held_files.size())
        return failure(ENOLCK);
    s_held_files[s_held_count++] = { fd, info.st_dev, info.st_ino };
    return {};
}

void unlock(int fd)
{
    auto const held_end = s_held_files.begin() + std::ptrdiff_t(s_held_count);
    auto const kept_end
        = std::remove_if(s_held_files.begin(), held_end, [fd](HeldFile const& held) { return held.fd == fd; });
    s_held_count = std::size_t(kept_end - s_held_files.begin());
}
#else
// On macOS and FreeBSD, flock locks and record locks share one list per file,
// so an flock conflicts with another process's lock of either kind, and with
// another open's flock in this process. flock alone, then: a record lock
// taken as well would conflict with this open's own flock and refuse every
// file.
Status lock_exclusive(int fd, struct stat const&)
{
    if (retrying([&] { return g_syscalls.flock(fd, LOCK_EX | LOCK_NB); }) != 0)
        return failure(errno);
    return {};
}

// The lock goes with the descriptor.
void unlock(int) {}
#endif

// Whether a lock was refused because another open of the file holds one:
// flock says EWOULDBLOCK, and a record lock EAGAIN, the same number on Linux,
// or EACCES.
bool held_elsewhere(int error) { return error == EWOULDBLOCK || error == EACCES; }

// The folder that holds path, as a name.
std::string folder_of(char const* path)
{
    char const* const last_slash = std::strrchr(path, '/');
    return last_slash == nullptr ? "." : std::string(path, last_slash == path ? 1 : std::size_t(last_slash - path));
}

// Fails with EXDEV when the file that info describes lies on another device
// than the folder that holds path: a file mounted over path by a mount of its
// own, which has a device number of its own, rather than a file of that
// folder. A mount of the folder's own file system may share its number.
// macOS has no use for it.
[[maybe_unused]] Status refuse_other_device(struct stat const& info, char const* path)
{
    struct stat holder {};
    if (retrying([&] { return g_syscalls.stat(folder_of(path).c_str(), &holder); }) != 0)
        return failure(errno);
    return holder.st_dev != info.st_dev ? failure(EXDEV) : Status {};
}

#if defined(__linux__) && !defined(VELMORANE_PORTABLE_POSIX)
// Whether statx failed only because the system can't answer it: a kernel
// without the call, or a sandbox that forbids it.
bool unanswered(int error) { return error == ENOSYS || error == EPERM; }

// Fails with EXDEV when the file open on fd, which info describes, is the
// root of a mount, as a file bind-mounted over path is, rather than a file of
// the folder that holds path. Where the kernel doesn't tell mount roots apart,
// a mount other than the folder's gives the file away; where it tells
// neither, a device other than the folder's does.
Status refuse_mount_root(int fd, struct stat const& info, char const* path)
{
    struct statx opened {};
    if (retrying([&] { return g_syscalls.statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &opened); }) != 0)
        return unanswered(errno) ? refuse_other_device(info, path) : failure(errno);
    if ((opened.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (opened.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? failure(EXDEV) : Status {};
    if ((opened.stx_mask & STATX_MNT_ID) == 0)
        return refuse_other_device(info, path);
    struct statx holder {};
    if (retrying([&] { return g_syscalls.statx(AT_FDCWD, folder_of(path).c_str(), 0, STATX_MNT_ID, &holder); }) != 0)
        return unanswered(errno) ? refuse_other_device(info, path) : failure(errno);
    if ((holder.stx_mask & STATX_MNT_ID) == 0)
        return refuse_other_device(info, path);
    return holder.stx_mnt_id != opened.stx_mnt_id ? failure(EXDEV) : Status {};
}
#elif defined(__APPLE__) || defined(__EMSCRIPTEN__)
// On macOS only a folder can be mounted on, never a regular file, and in a
// browser a WebAssembly module's file system mounts nothing over a file, so a
// log is always a file of its folder. Under Node, which only the tests use, a
// module works on the host's files, and a file mounted over a log's name
// there is not refused.
Status refuse_mount_root(int, struct stat const&, char const*) { return {}; }
#else
// FreeBSD's nullfs mounts a file over a file, each mount with a device number
// of its own.
Status refuse_mount_root(int, struct stat const& info, char const* path) { return refuse_other_device(info, path); }
#endif

// Removes path while it still names the file that info describes, and not
// another that has taken its name meanwhile. The file must still be open:
// a file removed and closed frees its inode number for the next new file.
void remove_if_same(char const* path, struct stat const& info)
{
    struct stat named {};
    if (retrying([&] { return g_syscalls.lstat(path, &named); }) == 0 && named.st_dev == info.st_dev
        && named.st_ino == info.st_ino)
        g_syscalls.unlink(path);
}

// Large transfers are cut so every chunk stays within what one call may move.
constexpr std::size_t max_chunk = std::size_t { 1 } << 30;

#if defined(__EMSCRIPTEN__)
// Emscripten's pread and pwrite take offsets below 2 GiB only: from there on
// a pread reports bytes that it never put in the buffer and a pwrite writes
// elsewhere, and past 4 GiB a pread aborts or reads at the offset's low 32
// bits. So the bytes from 2 GiB on are refused, and a run over a larger file
// stops there with a failure.
constexpr std::uint64_t end_of_offsets = std::uint64_t { 1 } << 31;
#else
constexpr auto end_of_offsets = std::uint64_t(std::numeric_limits<off_t>::max());
#endif

bool fits_in_offsets(std::uint64_t offset, std::size_t size)
{
    return offset <= end_of_offsets && size <= end_of_offsets - offset;
}

// Calls call(done, chunk) until size bytes have moved, through interruptions
// and short transfers. Returns the last call's result: positive once all
// moved, 0 when a call moved nothing, or -1 with errno set.
template <class Call> ssize_t move_all(std::size_t size, std::size_t& done, Call call)
{
    done = 0;
    ssize_t last = 1;
    while (done < size) {
        last = retrying([&] { return call(done, std::min(size - done, max_chunk)); });
        if (last <= 0)
            break;
        done += std::size_t(last);
    }
    return last;
}

// A write that moved nothing would loop forever; it is a failure.
Status written_status(ssize_t last)
{
    if (last < 0)
        return failure(errno);
    return last == 0 ? failure(EIO) : Status {};
}

}  // namespace

bool names_no_file(char const* path, int error)
{
    if (error != ENOENT && error != ENOTDIR)
        return false;
    // The open looked through symbolic links; a link that leads nowhere is
    // still something of that name.
    struct stat named {};
    if (retrying([&] { return g_syscalls.lstat(path, &named); }) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

Status open_existing(char const* path, Handle& handle)
{
    int fd;
    struct stat info {};
    bool created = false;
    if (Status const status = open_regular(path, open_flags, fd, info, created); !status.ok)
        return status;
    if (Status const status = lock_exclusive(fd, info); !status.ok) {
        g_syscalls.close(fd);
        return status;
    }
    handle = fd;
    return {};
}

Status create_or_empty(char const* path, Handle& handle)
{
    // Not O_TRUNC: the file may be emptied only once it is ours. Nor a file
    // reached through a symbolic link, that has other names or that is
    // mounted over the name: it may be another name of the very data file the
    // run is about to clean. A file made here is none of these.
    int fd;
    struct stat info {};
    bool created = false;
    Status status = open_regular(path, open_flags | O_CREAT | O_NOFOLLOW, fd, info, created);
    if (!status.ok)
        return status;
    if (info.st_nlink > 1)
        status = failure(EMLINK);
    else if (!created)
        status = refuse_mount_root(fd, info, path);
    if (status.ok)
        status = lock_exclusive(fd, info);
    if (status.ok && retrying([&] { return g_syscalls.ftruncate(fd, 0); }) != 0)
        status = failure(errno);
    if (status.ok) {
        handle = fd;
        return {};
    }
    // A file refused after this call made it is removed again, so that a run
    // without a log leaves none behind; but one that another open holds is
    // that open's now. It is closed only afterwards, so that no other file
    // can have taken its inode number.
    if (created && !held_elsewhere(status.error))
        remove_if_same(path, info);
    unlock(fd);
    g_syscalls.close(fd);
    return status;
}

Status read_at(Handle handle, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    if (!fits_in_offsets(offset, size))
        return failure(EOVERFLOW);
    auto* bytes = static_cast<unsigned char*>(buffer);
    ssize_t const last = move_all(size, got, [&](std::size_t at, std::size_t chunk) {
        return g_syscalls.pread(handle, bytes + at, chunk, off_t(offset + at));
    });
    return last < 0 ? failure(errno) : Status {};
}

Status write_at(Handle handle, std::uint64_t offset, void const* buffer, std::size_t size)
{
    if (!fits_in_offsets(offset, size))
        return failure(EOVERFLOW);
    auto const* bytes = static_cast<unsigned char const*>(buffer);
    std::size_t done = 0;
    ssize_t const last = move_all(size, done, [&](std::size_t at, std::size_t chunk) {
        return g_syscalls.pwrite(handle, bytes + at, chunk, off_t(offset + at));
    });
    return written_status(last);
}

Status write_text(Handle handle, char const* text, std::size_t size, std::size_t& written, std::size_t& cut)
{
    // A line feed is stored as it is, so no line ending is ever cut.
    cut = 0;
    ssize_t const last = move_all(
        size, written, [&](std::size_t at, std::size_t chunk) { return g_syscalls.write(handle, text + at, chunk); });
    return written_status(last);
}

void write_standard(StandardStream stream, char const* text, std::size_t size)
{
    std::size_t written = 0;
    std::size_t cut = 0;
    write_text(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, text, size, written, cut);
}

Status close(Handle handle)
{
    // The descriptor is gone even when close reports an error; retrying on
    // EINTR could close a descriptor that another open has reused meanwhile.
    unlock(handle);
    return g_syscalls.close(handle) == 0 || errno == EINTR ? Status {} : failure(errno);
}

bool load_string(unsigned id, std::string& text)
{
    auto const found = std::find_if(g_string_table.begin(), g_string_table.end(),
        [id](StringResource const& resource) { return resource.id == id; });
    if (found == g_string_table.end())
        return false;
    text = found->text;
    return true;
}

void prepare_process()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void* module_handle()
{
    static char s_module;
    return &s_module;
}

namespace {

// The arguments as one block, each ended by a NUL, the way Linux and FreeBSD
// hand them over. macOS and a module keep a vector and join it here; every
// system compiles it, so that a build here checks it.
[[maybe_unused]] std::string joined_arguments(int argc, char* const argv[])
{
    std::string block;
    for (int i = 0; i < argc; ++i) {
        block += argv[i];
        block += '\0';
    }
    return block;
}

#if defined(__EMSCRIPTEN__)
// A module has no process of its own to ask: its command line is made from
// the arguments that its caller handed main, which arguments() notes.
std::string s_noted_block;

void note_arguments(int argc, char* argv[]) { s_noted_block = joined_arguments(argc, argv); }
#else
// Every other system keeps them where argument_block finds them.
void note_arguments(int, char*[]) {}
#endif

#if defined(__EMSCRIPTEN__)
std::string argument_block() { return s_noted_block; }
#elif defined(__APPLE__)
// The process's arguments, each ended by a NUL, from where the C runtime
// keeps them.
std::string argument_block() { return joined_arguments(*_NSGetArgc(), *_NSGetArgv()); }
#elif defined(__FreeBSD__)
// The process's arguments, each ended by a NUL, as the kernel keeps them; an
// empty block when it won't tell.
std::string argument_block()
{
    int const name[] = { CTL_KERN, KERN_PROC, KERN_PROC_ARGS, int(getpid()) };
    std::size_t size = 0;
    if (sysctl(name, 4, nullptr, &size, nullptr, 0) != 0)
        return {};
    std::string block(size, '\0');
    if (sysctl(name, 4, block.data(), &size, nullptr, 0) != 0)
        return {};
    block.resize(std::min(size, block.size()));
    return block;
}
#else
// The process's arguments, each ended by a NUL, as a system with /proc tells
// them; an empty block without it.
std::string argument_block()
{
    std::string block;
    int const fd = retrying([] { return g_syscalls.open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC, 0); });
    if (fd >= 0) {
        char chunk[4096];
        std::size_t got = 0;
        while (read_at(fd, block.size(), chunk, sizeof chunk, got).ok && got > 0)
            block.append(chunk, got);
        close(fd);
    }
    return block;
}
#endif

}  // namespace

char* command_line()
{
    static std::string s_line = [] {
        std::string line = argument_block();
        if (!line.empty() && line.back() == '\0')
            line.pop_back();
        std::replace(line.begin(), line.end(), '\0', ' ');
        return line;
    }();
    return s_line.data();
}

std::vector<std::string> arguments(int argc, char* argv[])
{
    note_arguments(argc, argv);
    return { argv, argv + argc };
}

}  // namespace platform::os
