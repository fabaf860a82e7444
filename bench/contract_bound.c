/* The least a run can cost while keeping the tool's promises: the file read
 * 64 KiB at a time, each changed record written back by a call of its own
 * before its line is logged, and the log buffered 64 KiB at a time. In C, so
 * that no C++ runtime is loaded.
 *
 * Usage: contract_bound FILE. Writes Velmorane.Log in the current folder as
 * the tool does; stops where the tool stops. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { record_size = 128, block_size = 65536, log_buffer_size = 65536 };

static char s_log[log_buffer_size];
static size_t s_used;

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
    if (argc != 2) {
        fprintf(stderr, "usage: contract_bound FILE\n");
        return 2;
    }
    int const log = open("Velmorane.Log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int const fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (log < 0 || fd < 0) {
        perror("open");
        return 1;
    }
    long long modified = 0;
    int done = 0;
    for (off_t start = 0; !done; start += block_size) {
        ssize_t const got = pread(fd, block, block_size, start);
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
    char summary[128];
    memset(summary, ' ', sizeof summary);
    int const length
        = snprintf(summary, sizeof summary, "%lld %s modified", modified, modified == 1 ? "Record" : "Records");
    summary[length] = ' ';
    summary[126] = '\n';
    if (log_text(log, summary, 127) != 0 || flush_log(log) != 0)
        return 1;
    return close(fd) == 0 && close(log) == 0 ? 0 : 1;
}
