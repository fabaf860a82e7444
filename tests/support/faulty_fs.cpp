// A FUSE file system of one file, "data", kept in a backing file, that fails
// every read or every write whose range holds one byte, as a bad sector or a
// full volume does. It runs in the foreground until it is told to stop, and
// notes each request it failed in BACKING.failures, a line "OFFSET SIZE" each,
// so that a test can tell how often a failing disk was asked.
//
// Usage: faulty_fs MOUNTPOINT BACKING OFFSET reads|writes cached|direct
//
// With "direct" every read and write reaches it as the program made it; with
// "cached" reads go through the kernel's page cache, in pages.
#define FUSE_USE_VERSION 31

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fuse.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char const* const file_path = "/data";

int s_backing = -1;
int s_failures_file = -1;
off_t s_failing_byte = 0;
bool s_fail_reads = false;
bool s_direct = false;

bool reaches_failing_byte(off_t offset, std::size_t size)
{
    return offset <= s_failing_byte && s_failing_byte - offset < static_cast<off_t>(size);
}

int fail_request(off_t offset, std::size_t size)
{
    std::string const line = std::to_string(offset) + ' ' + std::to_string(size) + '\n';
    if (write(s_failures_file, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::perror("failures");
    return -EIO;
}

int get_attributes(char const* path, struct stat* info, fuse_file_info*)
{
    if (std::strcmp(path, "/") == 0) {
        *info = {};
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, file_path) != 0)
        return -ENOENT;
    if (fstat(s_backing, info) != 0)
        return -errno;
    info->st_ino = 2;
    return 0;
}

int open_file(char const* path, fuse_file_info* info)
{
    if (std::strcmp(path, file_path) != 0)
        return -ENOENT;
    info->direct_io = s_direct ? 1 : 0;
    info->keep_cache = 0;
    return 0;
}

int read_file(char const*, char* buffer, std::size_t size, off_t offset, fuse_file_info*)
{
    if (s_fail_reads && reaches_failing_byte(offset, size))
        return fail_request(offset, size);
    ssize_t const got = pread(s_backing, buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int write_file(char const*, char const* buffer, std::size_t size, off_t offset, fuse_file_info*)
{
    if (!s_fail_reads && reaches_failing_byte(offset, size))
        return fail_request(offset, size);
    ssize_t const done = pwrite(s_backing, buffer, size, offset);
    return done < 0 ? -errno : static_cast<int>(done);
}

int list_directory(char const* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags {});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags {});
    fill(buffer, file_path + 1, nullptr, 0, fuse_fill_dir_flags {});
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: faulty_fs MOUNTPOINT BACKING OFFSET reads|writes cached|direct\n");
        return 2;
    }
    s_backing = open(argv[2], O_RDWR | O_CLOEXEC);
    if (s_backing < 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::string const failures = std::string(argv[2]) + ".failures";
    s_failures_file = open(failures.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (s_failures_file < 0) {
        std::perror(failures.c_str());
        return 1;
    }
    s_failing_byte = static_cast<off_t>(std::strtoll(argv[3], nullptr, 10));
    s_fail_reads = std::strcmp(argv[4], "reads") == 0;
    s_direct = std::strcmp(argv[5], "direct") == 0;

    fuse_operations operations {};
    operations.getattr = get_attributes;
    operations.open = open_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.readdir = list_directory;

    // Foreground and single-threaded; SIGTERM unmounts and ends it.
    std::string program = argv[0];
    std::string foreground = "-f";
    std::string single = "-s";
    std::string mountpoint = argv[1];
    char* fuse_argv[] = { program.data(), foreground.data(), single.data(), mountpoint.data(), nullptr };
    return fuse_main(4, fuse_argv, &operations, nullptr);
}
