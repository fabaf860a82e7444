// CFile's read ahead: reads served from memory must match the file, fail only
// where the file fails, and every write must be on the file when it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/CFile.h"
#include "platform/posix/syscalls.h"
#include "tests/support/bytes.h"
#include "tests/support/failing_call.h"
#include "tests/support/file_exception.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::os::Syscalls;
using support::Bytes;
using support::read_file;
using support::SwappedCall;
using support::thrown_os_error;
using support::write_file;

// The fixed record length for every test here. pass_over, the write tests and the read-ahead bound
// all count in these 128-byte units.
constexpr std::size_t record_size = 128;

// Far enough apart that no block, at most 1 MiB, holds both ends.
constexpr std::size_t far = std::size_t { 1 } << 20;

// One logged pwrite, kept as its offset and size. The defaulted == lets EXPECT_EQ compare a whole
// vector of calls, in order.
struct Written {
    off_t offset;
    std::size_t size;
    bool operator==(Written const&) const = default;
};

// Every pwrite the file makes while a PwriteLog lives, and whether it fails.
std::vector<Written> s_pwrites;
// Set by PwriteLog's constructor. While true, each logged call is recorded and then fails with
// EIO, without touching the file.
bool s_pwrite_fails = false;

// Records the call before deciding whether to fail, so failed attempts show in the log as well.
// Otherwise it hands the call to the real pwrite.
ssize_t logged_pwrite(int fd, void const* buffer, size_t size, off_t offset)
{
    s_pwrites.push_back({ offset, size });
    if (s_pwrite_fails) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, buffer, size, offset);
}

// The log is global. Constructing a PwriteLog clears the calls of any earlier one, so only one
// should be alive at a time.
class PwriteLog {
public:
    explicit PwriteLog(bool fails = false)
    {
        s_pwrites.clear();
        s_pwrite_fails = fails;
    }
    std::vector<Written> const& calls() const { return s_pwrites; }

private:
    // Members are initialised before the constructor body runs, so the swap is already in place
    // when the body clears the log.
    SwappedCall<decltype(Syscalls::pwrite)> m_swap { &Syscalls::pwrite, logged_pwrite };
};

// Bytes that differ from their neighbours and from their offsets' low bits.
Bytes pattern(std::size_t size, unsigned seed)
{
    // The same size and seed always give the same bytes. The model seeds with 1 and each write
    // seeds with step + 2, so each write's bytes differ from the original and from one another.
    Bytes result(size);
    // Unsigned arithmetic wraps modulo 2^32, so large seeds are well defined. Each byte is the top
    // 8 bits of the state after one more step.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : result) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return result;
}

// Random seeks, reads and writes, checked against the same steps on bytes in
// memory: every read, every position and the file at the end.
TEST(CFileBlock, ReadsAndWritesMatchTheFileAcrossBlocks)
{
    support::TempDir dir;
    // The model is 1048576 + 12345 = 1060921 bytes. That spans more than one block, and the last
    // record is short: 8288 full records leave 57 bytes.
    Bytes model = pattern(far + 12345, 1);
    write_file("data", model);
    CFile file;
    ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));

    // A fixed seed makes every run take the same steps. The step number in each message then pins
    // down a failure.
    std::mt19937 random(7);
    // The upper limit is inclusive, so pick(9) yields 0 to 9.
    auto pick = [&](std::size_t limit) { return std::uniform_int_distribution<std::size_t>(0, limit)(random); };
    // An index into the model in memory, so as wide as its size.
    std::size_t position = 0;
    Bytes buffer;
    for (int step = 0; step < 3000; ++step) {
        // Kinds 0 to 2 seek (3 in 10), 3 to 6 read (4 in 10), and 7 to 9 write (3 in 10).
        int const kind = static_cast<int>(pick(9));
        if (kind < 3) {
            // Near the position, record-aligned, far off, or past the end.
            std::size_t const to = kind == 0 ? position + pick(512) - std::min<std::size_t>(position, 256)
                : kind == 1                  ? pick(model.size() / record_size) * record_size
                                             : pick(model.size() + 1000);
            // A seek past the end succeeds and returns its target. The model grows only when a
            // write lands there.
            EXPECT_EQ(file.Seek(static_cast<std::int64_t>(to), CFile::begin), to);
            position = to;
        } else if (kind < 7) {
            // One read in ten asks for up to 1572864 bytes, more than any block holds. The rest
            // ask for up to three records.
            std::size_t const count = pick(9) == 0 ? pick(3 * far / 2) : pick(3 * record_size);
            buffer.assign(count, 0);
            // Reads are clipped at the end. At size - 10, a count of 384 expects 10 bytes, and at
            // or past the end it expects 0.
            std::size_t const expected = position >= model.size() ? 0 : std::min(count, model.size() - position);
            ASSERT_EQ(file.Read(buffer.data(), static_cast<unsigned>(count)), expected) << "step " << step;
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected),
                model.begin() + static_cast<std::ptrdiff_t>(position)))
                << "step " << step;
            position += expected;
        } else {
            std::size_t const count = pick(9) == 0 ? pick(far / 2) : pick(2 * record_size);
            Bytes const data = pattern(count, static_cast<unsigned>(step) + 2);
            file.Write(data.data(), static_cast<unsigned>(count));
            // A write past the end leaves a gap. resize fills the gap with zeros, matching the
            // hole the file reads back as zeros.
            if (position + count > model.size())
                model.resize(position + count, 0);
            std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(position));
            position += count;
        }
        // The position is checked after every kind of step, including seeks past the end.
        ASSERT_EQ(file.GetPosition(), position) << "step " << step;
    }
    file.Close();
    // Compared after Close, so the check covers the file once the object holds nothing.
    EXPECT_TRUE(read_file("data") == model);
}

// The record pass's steps: the position, a read of one record, and for a
// changed record a seek back and a write of it.
void pass_over(CFile& file, std::string const& changed)
{
    std::uint8_t record[record_size];
    for (char const mark : changed) {
        // Taken before the read, so the seek returns to the start of the record just read.
        std::uint64_t const position = file.GetPosition();
        ASSERT_EQ(file.Read(record, record_size), record_size);
        if (mark == 'x') {
            // Flipping the top bit guarantees the changed record differs. The tests that call this
            // flip the same byte in their expected bytes.
            record[0] ^= 0x80;
            file.Seek(static_cast<std::int64_t>(position), CFile::begin);
            file.Write(record, record_size);
        }
    }
}

struct WriteCase {
    char const* name;
    // The string's length sets the file size. Sixteen marks make 2048 bytes.
    std::string changed;  // one mark per record: x changed, . not
};

WriteCase const write_cases[] = {
    { "NothingChanged", "................" },
    { "EveryRecord", "xxxxxxxxxxxxxxxx" },
    { "Runs", "xxx.x.....xxxxxx" },
    { "OnlyTheLast", "...............x" },
};

// GoogleTest prints the row by its name in failure messages and test names.
void PrintTo(WriteCase const& row, std::ostream* out) { *out << row.name; }

class CFileWrites : public testing::TestWithParam<WriteCase> {};

// No write waits for a later call: a failure after it can't take it back, and
// a failure of it is known before the next record is read.
TEST_P(CFileWrites, EachWriteReachesTheFileBeforeItReturns)
{
    support::TempDir dir;
    std::string const& changed = GetParam().changed;
    Bytes const original = pattern(changed.size() * record_size, 3);
    write_file("data", original);
    Bytes expected = original;
    std::vector<Written> writes;
    {
        // Declared before the file, so the swap covers everything from Open through the file's
        // destruction.
        PwriteLog const log;
        CFile file;
        ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
        std::uint8_t record[record_size];
        for (std::size_t i = 0; i < changed.size(); ++i) {
            ASSERT_EQ(file.Read(record, record_size), record_size);
            if (changed[i] != 'x')
                continue;
            record[0] ^= 0x80;
            expected[i * record_size] ^= 0x80;
            // The Read left the position one record on. The seek returns to i * record_size, which
            // is 384 for record 3.
            file.Seek(static_cast<std::int64_t>(i * record_size), CFile::begin);
            file.Write(record, record_size);
            // Checked before the next Read: the changed record must already be on the file, not
            // held in memory.
            EXPECT_TRUE(read_file("data") == expected) << "record " << i << " is on the file";
            // Exactly one pwrite is expected per changed record, at its offset and of 128 bytes.
            // NothingChanged expects no pwrite at all, so reads never cause writes.
            writes.push_back({ static_cast<off_t>(i * record_size), record_size });
        }
        // Abort ends the file without Close. Anything still held back would never reach the file,
        // and the check after the scope would catch it.
        file.Abort();
        EXPECT_EQ(log.calls(), writes) << "one call per write, of its bytes only";
    }
    EXPECT_TRUE(read_file("data") == expected);
}

INSTANTIATE_TEST_SUITE_P(Patterns, CFileWrites, testing::ValuesIn(write_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CFileBlock, ReadsAheadInFewCalls)
{
    support::TempDir dir;
    // 8192 + 3 = 8195 records, just over 1 MiB.
    std::size_t const records = far / record_size + 3;
    write_file("data", pattern(records * record_size, 4));
    int reads = 0;
    {
        support::CallLog const log;
        CFile file;
        ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
        std::uint8_t record[record_size];
        // Reads stop at the first short read, which is the end of the file.
        while (file.Read(record, record_size) == record_size) {}
        file.Close();
        for (auto const& call : log.calls())
            reads += call.entry == support::Entry::pread ? 1 : 0;
    }
    // The bound is 8195 / 256 = 32 preads. That averages at least 32780 bytes a call, where
    // reading record by record would take 8195 calls.
    EXPECT_LE(reads, static_cast<int>(records / 256));
}

// A write that fails, at once or after the bytes before a failing page:
// Write itself throws, keeps its position, and later reads show what the file
// holds.
struct WriteFailureCase {
    char const* name;
    // The errno the failing pwrite sets.
    int error;
    // Whether the failing call first writes the bytes before the failing page.
    support::FailingRange::Style style;
};

WriteFailureCase const write_failure_cases[] = {
    { "AtOnce", EIO, support::FailingRange::moves_nothing },
    { "VolumeFull", ENOSPC, support::FailingRange::moves_nothing },
    { "PartWay", EIO, support::FailingRange::moves_up_to_the_page },
};

void PrintTo(WriteFailureCase const& row, std::ostream* out) { *out << row.name; }

class CFileWriteFails : public testing::TestWithParam<WriteFailureCase> {};

TEST_P(CFileWriteFails, ThrowsFromWriteAndNeverRetries)
{
    support::TempDir dir;
    constexpr off_t page = support::FailingRange::page_size;
    Bytes const original = pattern(2 * page, 5);
    write_file("data", original);
    CFile file;
    // Two records across the page boundary, after the block was read.
    Bytes const two_records(2 * record_size, 0x55);
    // The two records straddle the page boundary. The first ends at page, and the failing offset
    // page + 10 lies inside the second.
    std::uint64_t const at = page - record_size;
    long error = 0;
    int pwrites = 0;
    {
        support::FailingRange const guard("data", &Syscalls::pwrite, page + 10, GetParam().error, GetParam().style);
        ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
        Bytes first(2 * record_size);
        // Reading first means the block covering the write is already held when Write runs.
        ASSERT_EQ(file.Read(first.data(), 2 * record_size), 2 * record_size);
        file.Seek(static_cast<std::int64_t>(at), CFile::begin);
        error = thrown_os_error([&] { file.Write(two_records.data(), 2 * record_size); });
        // PartWay expects two pwrites, the one that wrote up to the page and one that failed. The
        // other cases expect one, so nothing is retried.
        for (auto const& call : guard.calls())
            pwrites += call.entry == support::Entry::pwrite ? 1 : 0;
    }
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(file.GetPosition(), at) << "the position stays";
    Bytes expected = original;
    if (GetParam().style == support::FailingRange::moves_up_to_the_page)
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(at), record_size, 0x55);
    EXPECT_TRUE(read_file("data") == expected);

    // Read after the guard is gone. The held block must show the file's bytes, not the 0x55 bytes
    // that failed to land.
    Bytes seen(expected.size());
    file.Seek(0, CFile::begin);
    ASSERT_EQ(file.Read(seen.data(), static_cast<unsigned>(seen.size())), seen.size());
    EXPECT_TRUE(seen == expected) << "reads show the file, not the failed bytes";
    file.Close();
    EXPECT_TRUE(read_file("data") == expected) << "nothing written again";
    EXPECT_EQ(pwrites, GetParam().style == support::FailingRange::moves_up_to_the_page ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, CFileWriteFails, testing::ValuesIn(write_failure_cases),
    [](auto const& info) { return std::string(info.param.name); });

// A file that fails at one byte: the read of the record that holds it fails,
// and only that read, however the read ahead fared.
void PrintTo(support::FailingRange::Style style, std::ostream* out)
{
    *out << (style == support::FailingRange::moves_nothing ? "MovesNothing" : "MovesUpToThePage");
}

class CFileReadFails : public testing::TestWithParam<support::FailingRange::Style> {};

TEST_P(CFileReadFails, OnlyForTheBytesThatFail)
{
    support::TempDir dir;
    constexpr off_t page = support::FailingRange::page_size;
    Bytes const original = pattern(3 * page, 7);
    write_file("data", original);
    CFile file;
    // The record holding byte page + 1000. For a 4096-byte page that is 5096 / 128 = 39.
    constexpr std::size_t failing_record = (page + 1000) / record_size;
    std::uint8_t record[record_size];
    {
        support::FailingRange const guard("data", &Syscalls::pread, page + 1000, EIO, GetParam());
        ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
        // Every earlier record must read, even when the read ahead that covers them failed part
        // way.
        for (std::size_t i = 0; i < failing_record; ++i)
            ASSERT_EQ(file.Read(record, record_size), record_size) << "record " << i;
        // The failing read throws rather than returning a short count, which would look like the
        // end of the file.
        EXPECT_EQ(thrown_os_error([&] { file.Read(record, record_size); }), EIO) << "a failure is no end of file";
        EXPECT_EQ(file.GetPosition(), failing_record * record_size);
        // The next record starts past page + 1000, so it must read even though its neighbour
        // failed.
        file.Seek((failing_record + 1) * record_size, CFile::begin);
        ASSERT_EQ(file.Read(record, record_size), record_size) << "the record after it reads";
        EXPECT_TRUE(std::equal(record, record + record_size,
            original.begin() + static_cast<std::ptrdiff_t>((failing_record + 1) * record_size)));
    }
    // The guard is gone, so the same record must now read. The failure is not kept.
    file.Seek(failing_record * record_size, CFile::begin);
    ASSERT_EQ(file.Read(record, record_size), record_size) << "read again once the failure has passed";
    EXPECT_TRUE(std::equal(
        record, record + record_size, original.begin() + static_cast<std::ptrdiff_t>(failing_record * record_size)));
    file.Close();
}

INSTANTIATE_TEST_SUITE_P(Styles, CFileReadFails,
    testing::Values(support::FailingRange::moves_nothing, support::FailingRange::moves_up_to_the_page),
    [](auto const& info) {
        std::ostringstream name;
        // Named through PrintTo, so test names match the printed parameter.
        PrintTo(info.param, &name);
        return name.str();
    });

// A block whose read ahead failed part-way keeps the bytes it holds, and a
// write that runs into them from before the block still reaches every read.
TEST(CFileFailedBlock, ShowsAWriteThatRunsIntoItFromBefore)
{
    support::TempDir dir;
    constexpr off_t page = support::FailingRange::page_size;
    // The test treats 65536 as a block start: the read at block loads the block beginning there.
    constexpr std::size_t block = 65536;
    Bytes const original = pattern(2 * block, 9);
    write_file("data", original);
    CFile file;
    std::uint8_t record[record_size];
    Bytes const written(record_size, 0x55);
    {
        // With moves_up_to_the_page, the second block's read ahead gets bytes up to block + page
        // and then fails. The record at block lies inside what it got.
        support::FailingRange const guard(
            "data", &Syscalls::pread, block + page + 5, EIO, support::FailingRange::moves_up_to_the_page);
        ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
        file.Seek(block, CFile::begin);
        ASSERT_EQ(file.Read(record, record_size), record_size) << "held by the block";
        // The write starts 64 bytes before the block. Its second half lands on the first 64 bytes
        // the failed block holds.
        file.Seek(block - record_size / 2, CFile::begin);
        file.Write(written.data(), record_size);
        file.Seek(block, CFile::begin);
        ASSERT_EQ(file.Read(record, record_size), record_size);
    }
    Bytes expected(original.begin() + std::ptrdiff_t(block), original.begin() + std::ptrdiff_t(block + record_size));
    // The expected record is the original bytes at block, with its first 64 bytes turned to 0x55.
    std::fill_n(expected.begin(), record_size / 2, 0x55);
    EXPECT_EQ(support::show(Bytes(record, record + record_size)), support::show(expected));
    file.Close();
}

struct EndingCase {
    char const* name;
    // The Release case does nothing, so only the destructor ends the file.
    std::function<void(CFile&)> end;
};

EndingCase const ending_cases[] = {
    { "Close", [](CFile& file) { file.Close(); } },
    { "Release", [](CFile&) {} },
    { "Abort", [](CFile& file) { file.Abort(); } },
};

void PrintTo(EndingCase const& row, std::ostream* out) { *out << row.name; }

class CFileEnds : public testing::TestWithParam<EndingCase> {};

TEST_P(CFileEnds, KeepsWhatWasWrittenHoweverItEnds)
{
    support::TempDir dir;
    Bytes const original = pattern(4 * record_size, 7);
    write_file("data", original);
    {
        CFile file;
        ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
        // Records 1 and 2 are changed, which flips the bytes at 128 and 256.
        pass_over(file, ".xx.");
        GetParam().end(file);
    }
    Bytes expected = original;
    expected[record_size] ^= 0x80;
    expected[2 * record_size] ^= 0x80;
    EXPECT_TRUE(read_file("data") == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CFileEnds, testing::ValuesIn(ending_cases), [](auto const& info) { return std::string(info.param.name); });

}  // namespace
