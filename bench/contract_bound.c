/* The least a run can cost while keeping the tool's promises and making the
 * tool's own system calls: its command line read, the greeting, the log and
 * the file each checked, locked and opened as the tool does, the file read
 * 64 KiB at a time, each changed record written back by a call of its own
 * before its line is logged, and the log buffered 64 KiB at a time. In C, so
 * that no C++ runtime is loaded.
 *
 * Usage: contract_bound FILE. Writes Velmorane.Log in the current folder as
 * the tool does; stops where the tool stops. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum { record_size = 128, block_size = 65536, log_buffer_size = 65536 };

static char s_log[log_buffer_size];
static size_t s_used;

/* Reads up to size bytes at offset, as many calls as it takes; less only at
 * the end of the file. */
static ssize_t read_at(int fd, void* buffer, size_t size, off_t offset)
{
    size_t got = 0;
    while (got < size) {
        ssize_t const n = pread(fd, (char*)buffer + got, size - got, offset + (off_t)got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

static void read_command_line(void)
{
    static char line[4096];
    int const fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    off_t at = 0;
    ssize_t got;
    while ((got = read_at(fd, line, sizeof line, at)) > 0)
        at += got;
    close(fd);
}

/* Whether the file open on fd is the root of a mount, a file mounted over the
 * log's name, say. */
static int mount_root(int fd)
{
    struct statx info;
    return statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) == 0
        && (info.stx_attributes & info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
}

static int open_locked(char const* path, int flags, int is_log)
{
    struct stat info;
    int const existed = stat(path, &info) == 0;
    if (!existed && !is_log)
        return -1;
    int const fd = open(path, flags, 0666);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (is_log && info.st_nlink > 1)
        || (is_log && existed && mount_root(fd)))
        return -1;
    struct flock whole_file = { .l_type = F_WRLCK, .l_whence = SEEK_SET };
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fcntl(fd, F_OFD_SETLK, &whole_file) != 0)
        return -1;
    if (is_log && ftruncate(fd, 0) != 0)
        return -1;
    return fd;
}

static int flush_log(int log)
{
    size_t done = 0;
    while (done < s_used) {
        ssize_t const n = write(log, s_log + done, s_used - done);
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    s_used = 0;
    return 0;
}

static int log_text(int log, char const* text, size_t size)
{
    if (size > sizeof s_log - s_used && flush_log(log) != 0)
        return -1;
    memcpy(s_log + s_used, text, size);
    s_used += size;
    return 0;
}

int main(int argc, char* argv[])
{
    static uint8_t block[block_size];
    read_command_line();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    static char const greeting[] = "Hello from MFC!\n";
    if (write(STDOUT_FILENO, greeting, sizeof greeting - 1) < 0)
        return 1;
    if (argc != 2) {
        fprintf(stderr, "usage: contract_bound FILE\n");
        return 2;
    }
    int const flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int const log = open_locked("Velmorane.Log", flags | O_CREAT | O_NOFOLLOW, 1);
    int const fd = open_locked(argv[1], flags, 0);
    if (log < 0 || fd < 0) {
        perror("open");
        return 1;
    }
    long long modified = 0;
    int done = 0;
    for (off_t start = 0; !done; start += block_size) {
        ssize_t const got = read_at(fd, block, block_size, start);
        if (got < 0) {
            perror("pread");
            return 1;
        }
        size_t at = 0;
        for (; at + record_size <= (size_t)got; at += record_size) {
            uint8_t* const record = block + at;
            if (record[0] == 0x1A) {
                done = 1;
                break;
            }
            uint8_t seen = 0;
            for (int i = 0; i < record_size; ++i) {
                seen |= record[i];
                record[i] &= 0x7F;
            }
            if ((seen & 0x80) == 0)
                continue;
            ++modified;
            if (pwrite(fd, record, record_size, start + (off_t)at) != record_size) {
                perror("pwrite");
                return 1;
            }
            uint8_t const* const zero = memchr(record, 0, 126);
            if (zero != NULL) {
                if (log_text(log, (char const*)record, (size_t)(zero - record)) != 0)
                    return 1;
            } else {
                record[126] = '\n';
                if (log_text(log, (char const*)record, 127) != 0)
                    return 1;
            }
        }
        if (got < block_size)
            done = 1;
    }
    if (close(fd) != 0)
        return 1;
    char summary[128];
    memset(summary, ' ', sizeof summary);
    int const length
        = snprintf(summary, sizeof summary, "%lld %s modified", modified, modified == 1 ? "Record" : "Records");
    summary[length] = ' ';
    summary[126] = '\n';
    if (log_text(log, summary, 127) != 0 || flush_log(log) != 0)
        return 1;
    return close(log) == 0 ? 0 : 1;
}
