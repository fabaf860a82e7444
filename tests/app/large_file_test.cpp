// Files past 2 GiB and 4 GiB, where 32-bit file positions would go wrong.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/app/tool_under_test.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool.h"

namespace {

using namespace support;
using namespace tool_under_test;

constexpr off_t gib = off_t { 1 } << 30;

struct Placed {
    off_t offset;
    Bytes bytes;
};

void put(int fd, off_t offset, Bytes const& bytes)
{
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
}

// Every byte outside the holes of a sparse file, by offset.
std::vector<Placed> data_regions(int fd)
{
    std::vector<Placed> regions;
    off_t at = 0;
    for (;;) {
        off_t const start = lseek(fd, at, SEEK_DATA);
        if (start < 0)
            break;
        off_t const end = lseek(fd, start, SEEK_HOLE);
        Bytes bytes(static_cast<std::size_t>(end - start));
        EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), start), static_cast<ssize_t>(bytes.size()));
        regions.push_back({ start, bytes });
        at = end;
    }
    return regions;
}

TEST(LargeFile, RecordsPast2And4GiBAreCleanedWhereTheyLie)
{
    if (windows)
        GTEST_SKIP() << "too slow under Wine: its 128-byte reads take about 15 microseconds each, eight minutes "
                        "for the 32 million records of 4 GiB";
    TempDir dir;
    off_t const past_2 = 2 * gib + 128;
    off_t const past_4 = 4 * gib + 128;
    off_t const size = 4 * gib + 3 * off_t { 128 } + 5;
    {
        int const fd = open("big", O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        put(fd, past_2, record(0xC1));
        put(fd, past_4, record(0xC2));
        put(fd, size - 5, repeat(0xFF, 5));
        close(fd);
    }

    ToolResult const result = run_tool({ "big" });
    EXPECT_EQ(std::filesystem::file_size("big"), static_cast<std::uintmax_t>(size));
    std::vector<Placed> expected { { past_2, record(0x41) }, { past_4, record(0x42) }, { size - 5, repeat(0xFF, 5) } };
    if (wasm) {
        // A module reads nothing from 2 GiB on, where its offsets end: the
        // run stops there as at a failed read, and changes nothing past it.
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(show(read_file("Velmorane.Log")), show(text_mode(summary_line(0))));
        expected = { { past_2, record(0xC1) }, { past_4, record(0xC2) }, { size - 5, repeat(0xFF, 5) } };
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(show(read_file("Velmorane.Log")),
            show(text_mode(record_line(record(0x41)) + record_line(record(0x42)) + summary_line(2))));
    }

    // Whatever blocks the file system allocated, only the two records and
    // the tail may hold anything but zeros, and each only at its own offset.
    int const fd = open("big", O_RDONLY);
    ASSERT_GE(fd, 0);
    for (auto const& region : data_regions(fd)) {
        for (std::size_t i = 0; i < region.bytes.size(); ++i) {
            off_t const offset = region.offset + static_cast<off_t>(i);
            std::uint8_t want = 0;
            for (auto const& placed : expected) {
                if (offset >= placed.offset && offset < placed.offset + static_cast<off_t>(placed.bytes.size()))
                    want = placed.bytes[static_cast<std::size_t>(offset - placed.offset)];
            }
            if (region.bytes[i] != want) {
                ADD_FAILURE() << "byte at " << offset << " is " << int(region.bytes[i]) << ", not " << int(want);
                break;
            }
        }
    }
    close(fd);
}

}  // namespace
