/*
 * Tests the record pass over 128-byte records. Each run opens a data file, loops over its records
 * and closes it, clearing the top bit of every byte in place and counting the records it changed.
 * The tables give, for each input, the cleaned bytes, that count, and where the loop stopped: at
 * the end, at a short tail left as it is, at 0x1A in a record's first byte before cleaning, or at
 * an injected read or write failure. Further tests check what a changed-record receiver is handed,
 * what happens when it throws, and that closing an unopened file reports failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "clean/record_pass.h"
#include "tests/support/bytes.h"
#include "tests/support/clean_model.h"
#include "tests/support/failing_call.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace support;

using clean::StopReason;

// Where and why the loop stopped.
struct Stop {
    StopReason reason;
    // 1-based number of the record where the loop stopped. After the last whole record it is their
    // count plus one, so an empty file stops at 1.
    std::int64_t record;
    // Expected to be zero except where the loop stops at a tail.
    std::uint32_t tail_bytes { 0 };
};

struct PassCase {
    char const* name;
    Bytes input;
    Bytes expected;
    // Records written back; a record that is already clean is not counted.
    int modified_records;
    Stop stop;
};

Bytes all_byte_values()
{
    Bytes values;
    for (int value = 0; value < 256; ++value)
        values.push_back(static_cast<std::uint8_t>(value));
    return values;
}

// Clearing the top bit turns 128..255 back into 0..127, so the cleaned second record repeats the
// first.
Bytes low_half_twice()
{
    Bytes const values = all_byte_values();
    Bytes const low(values.begin(), values.begin() + 128);
    return low + low;
}

// OnlyByte126 turns 0xE1 into 0x61, which is 'a', so the result is record('a'). In
// MarkerStopsBeforeCleaning the second record starts with 0x1A, so the loop stops at record 2 and
// the third record stays dirty. In CleanedMarkerDoesNotStop, 0x9A only becomes 0x1A through
// cleaning, so the loop goes on.
PassCase const pass_cases[] = {
    { "Empty", {}, {}, 0, { StopReason::end, 1 } },
    { "OneByte", repeat(0xFF, 1), repeat(0xFF, 1), 0, { StopReason::tail, 1, 1 } },
    { "ShortOfARecord", repeat(0xFF, 127), repeat(0xFF, 127), 0, { StopReason::tail, 1, 127 } },
    { "CleanRecords", record('a') + record(0x7F), record('a') + record(0x7F), 0, { StopReason::end, 3 } },
    { "EveryByteValue", all_byte_values(), low_half_twice(), 1, { StopReason::end, 3 } },
    { "AllDirty", record(0x80) + record(0xFF), record(0x00) + record(0x7F), 2, { StopReason::end, 3 } },
    { "TailStaysAsItIs", record(0xC1) + repeat(0xFF, 127), record(0x41) + repeat(0xFF, 127), 1,
        { StopReason::tail, 2, 127 } },
    { "OneByteTail", record('a') + record(0xC2) + repeat(0xFF, 1), record('a') + record(0x42) + repeat(0xFF, 1), 1,
        { StopReason::tail, 3, 1 } },
    { "OnlyByte126", record('a', { { 126, 0xE1 } }), record('a'), 1, { StopReason::end, 2 } },
    { "OnlyByte127", record('a', { { 127, 0x8A } }), record('a', { { 127, 0x0A } }), 1, { StopReason::end, 2 } },
    { "MarkerStopsBeforeCleaning", record(0xC1) + record(0xFF, { { 0, 0x1A } }) + record(0xFF),
        record(0x41) + record(0xFF, { { 0, 0x1A } }) + record(0xFF), 1, { StopReason::marker, 2 } },
    { "MarkerInTheFirstRecord", record(0xFF, { { 0, 0x1A } }), record(0xFF, { { 0, 0x1A } }), 0,
        { StopReason::marker, 1 } },
    { "MarkerBeforeATail", record('a') + record(0x1A) + repeat(0xFF, 5), record('a') + record(0x1A) + repeat(0xFF, 5),
        0, { StopReason::marker, 2 } },
    { "MarkerLaterInARecordIsData", record('a', { { 1, 0x1A }, { 2, 0x9A } }) + record(0xFF),
        record('a', { { 1, 0x1A }, { 2, 0x1A } }) + record(0x7F), 2, { StopReason::end, 3 } },
    { "CleanedMarkerDoesNotStop", record('a', { { 0, 0x9A }, { 9, 0xE2 } }) + record(0xC3),
        record('a', { { 0, 0x1A }, { 9, 0x62 } }) + record(0x43), 2, { StopReason::end, 3 } },
    { "CleanRecordsBetweenDirtyOnes", record(0x80) + record('x') + record(0x80),
        record(0x00) + record('x') + record(0x00), 2, { StopReason::end, 4 } },
};

void PrintTo(PassCase const& row, std::ostream* out) { *out << row.name; }

class RecordPass : public testing::TestWithParam<PassCase> {
protected:
    // Runs open, loop and close on path, as the tool does.
    static clean::LoopResult clean_file(char const* path, std::vector<Bytes>* changed = nullptr)
    {
        CFile file;
        EXPECT_TRUE(clean::open_data_file(file, path, path));
        clean::Record record;
        clean::OnChangedRecord on_changed;
        if (changed != nullptr)
            on_changed = [changed](clean::Record& r) { changed->emplace_back(std::begin(r), std::end(r)); };
        clean::LoopResult const result = clean::run_record_loop(file, record, on_changed);
        EXPECT_FALSE(result.failed());
        EXPECT_TRUE(clean::close_data_file(file));
        return result;
    }
};

// If stat fails, the zeroed struct gives a time of 0.
time_t modified_time(char const* path)
{
    struct stat info {};
    stat(path, &info);
    return info.st_mtime;
}

// Sets a time far from now, which shows whether a run wrote the file at all,
// and returns it as stat reads it: under Node, Emscripten's utimensat stores
// another time than the one asked for, though still far from now.
time_t set_distant_time(char const* path)
{
    timespec const times[2] = { { 1'000'000'000, 0 }, { 1'000'000'000, 0 } };
    utimensat(AT_FDCWD, path, times, 0);
    time_t const set = modified_time(path);
    // The check uses an hour's margin: the stored time need not match the one asked for, only lie
    // far from the current clock.
    EXPECT_GT(std::abs(std::difftime(set, std::time(nullptr))), 3600.0) << "no time was set, so no write would show";
    return set;
}

// The records handed on must equal the modified count. A file that needs nothing must keep its
// distant time. A second pass over the cleaned file must neither change a record nor write at all,
// so the freshly set time stays.
TEST_P(RecordPass, CleansInPlaceAndASecondRunChangesNothing)
{
    TempDir dir;
    write_file("data", GetParam().input);
    time_t const distant_time = set_distant_time("data");

    std::vector<Bytes> changed;
    clean::LoopResult const result = clean_file("data", &changed);
    EXPECT_EQ(result.modified_records, GetParam().modified_records);
    EXPECT_EQ(result.reason, GetParam().stop.reason);
    EXPECT_EQ(result.stop_record, GetParam().stop.record);
    EXPECT_EQ(result.tail_bytes, GetParam().stop.tail_bytes);
    EXPECT_EQ(show(read_file("data")), show(GetParam().expected));
    EXPECT_EQ(changed.size(), static_cast<std::size_t>(GetParam().modified_records));
    if (GetParam().modified_records == 0) {
        EXPECT_EQ(modified_time("data"), distant_time) << "a file that needs no change is never written";
    }

    time_t const second_distant_time = set_distant_time("data");
    EXPECT_EQ(clean_file("data").modified_records, 0);
    EXPECT_EQ(show(read_file("data")), show(GetParam().expected));
    EXPECT_EQ(modified_time("data"), second_distant_time);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecordPass, testing::ValuesIn(pass_cases), [](auto const& info) { return std::string(info.param.name); });

// A data file that fails at one byte: the loop stops at the record whose own
// read or write-back reaches it, even where a block read ahead failed first,
// and never takes a failed read of a tail for the tail itself.
struct FaultCase {
    char const* name;
    FaultAt::Calls calls;
    std::size_t at;
    std::int64_t modified_records;
    std::int64_t stop_record;
};

// The file holds C1, 'b', C3, C4 and a 10-byte tail. ReadOfALaterRecord fails at byte 385, inside
// record 4, after records 1 and 3 were cleaned: 2 modified, stop at 4. A failed write-back still
// counts its record, so failing at byte 127 gives 1 modified at record 1. ReadOfTheTail fails at
// byte 515, past all 4 records: 3 modified, stop at 5.
FaultCase const fault_cases[] = {
    { "ReadOfTheFirstRecord", FaultAt::reads, 5, 0, 1 },
    { "ReadOfALaterRecord", FaultAt::reads, 3 * 128 + 1, 2, 4 },
    { "ReadOfTheTail", FaultAt::reads, 4 * 128 + 3, 3, 5 },
    { "WriteBackOfTheFirstRecord", FaultAt::writes, 127, 1, 1 },
    { "WriteBackOfALaterRecord", FaultAt::writes, 2 * 128 + 7, 2, 3 },
};

void PrintTo(FaultCase const& row, std::ostream* out) { *out << row.name; }

class RecordPassFault : public testing::TestWithParam<FaultCase> {};

TEST_P(RecordPassFault, StopsAtTheRecordInHand)
{
    TempDir dir;
    write_file("data", record(0xC1) + record('b') + record(0xC3) + record(0xC4) + repeat(0xE5, 10));
    clean::LoopResult result;
    {
        // The guard tells the data file by its open.
        auto const at = static_cast<off_t>(GetParam().at);
        std::optional<FailingRange> guard;
        if (GetParam().calls == FaultAt::reads)
            guard.emplace("data", &Syscalls::pread, at, EIO, FailingRange::moves_nothing);
        else
            guard.emplace("data", &Syscalls::pwrite, at, EIO, FailingRange::moves_nothing);
        CFile file;
        ASSERT_TRUE(clean::open_data_file(file, "data", "data"));
        clean::Record record_buffer;
        result = clean::run_record_loop(file, record_buffer, {});
        clean::close_data_file(file);
    }
    EXPECT_EQ(result.reason, StopReason::failure);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.stop_record, GetParam().stop_record);
    // A failed read of the tail is not reported as a tail, so the length stays zero.
    EXPECT_EQ(result.tail_bytes, 0U);
    EXPECT_EQ(result.modified_records, GetParam().modified_records);
}

INSTANTIATE_TEST_SUITE_P(Places, RecordPassFault, testing::ValuesIn(fault_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(RecordPassHandOff, EachChangedRecordIsHandedOnAfterItsWriteBack)
{
    TempDir dir;
    write_file("data", record(0xC1) + record('b') + record(0xC3));
    CFile file;
    ASSERT_TRUE(clean::open_data_file(file, "data", "data"));
    clean::Record record_buffer;
    std::vector<Bytes> seen;
    // Called only for changed records, so 'b' is never seen. Each call follows that record's
    // write-back, which is why the bytes set at 126 and 127 stay out of the file.
    clean::OnChangedRecord on_changed = [&](clean::Record& r) {
        seen.emplace_back(std::begin(r), std::end(r));
        // What the receiver does to the buffer never reaches the data file.
        r[126] = '\n';
        r[127] = '\0';
    };
    EXPECT_EQ(clean::run_record_loop(file, record_buffer, on_changed).modified_records, 2);
    clean::close_data_file(file);
    EXPECT_EQ(seen, (std::vector<Bytes> { record(0x41), record(0x43) }));
    EXPECT_EQ(read_file("data"), record(0x41) + record('b') + record(0x43));
}

TEST(RecordPassHandOff, AFileExceptionFromTheReceiverEndsThePass)
{
    TempDir dir;
    write_file("data", record(0xC1) + record(0xC2));
    CFile file;
    ASSERT_TRUE(clean::open_data_file(file, "data", "data"));
    clean::Record record_buffer;
    // Thrown by pointer, as MFC does. The first record was already written back, so it stays
    // cleaned. The pass reports failure at record 1, and the second record is never touched.
    clean::OnChangedRecord on_changed = [](clean::Record&) { throw new CFileException(CFileException::generic, 5); };
    clean::LoopResult const result = clean::run_record_loop(file, record_buffer, on_changed);
    EXPECT_EQ(result.modified_records, 1);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.stop_record, 1);
    clean::close_data_file(file);
    EXPECT_EQ(read_file("data"), record(0x41) + record(0xC2));
}

TEST(RecordPassClose, AClosedFileIsClosedWithoutThrowingAndSaysItFailed)
{
    CFile never_opened;
    EXPECT_FALSE(clean::close_data_file(never_opened));
}

}  // namespace
