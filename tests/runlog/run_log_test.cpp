/*
 * Runs the cleaning program in-process on a file of 128-byte records and compares the run log it
 * leaves with the expected bytes, and also calls the log functions directly. Each table case pairs
 * input data with the log text: one line for each record that had bit 7 set, then a summary line,
 * with the earlier log replaced. The summary test writes only the closing line, for counts up to
 * the largest long long. The finish test makes the last write-out of the log fail once and checks
 * that the file holds a whole-line prefix of the record lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CWinApp.h"
#include "runlog/run_log.h"
#include "tests/support/bytes.h"
#include "tests/support/in_process.h"
#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "tests/support/win32_failing_call.h"
#else
#include "tests/support/failing_call.h"
#endif

namespace {

using namespace support;

// One table row: the data file's bytes and the expected log text, before text-mode line ends are
// applied.
struct LogCase {
    char const* name;
    Bytes data;
    Bytes expected_log;
};

// Fills run from 0xC1 to 0xDA in turn, so every record is dirty and cleans to one of 'A' to 'Z';
// record 26 starts over at 0xC1.
Bytes many_dirty_records(int count)
{
    Bytes data;
    for (int i = 0; i < count; ++i)
        data = data + record(static_cast<std::uint8_t>(0xC1 + i % 26));
    return data;
}

// Expected record lines for every whole 128-byte record in data, each cleaned first; a tail
// shorter than 128 bytes gets no line.
Bytes lines_of(Bytes const& data)
{
    Bytes lines;
    for (std::size_t at = 0; at + 128 <= data.size(); at += 128)
        lines = lines
            + record_line(
                cleaned(Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 128)));
    return lines;
}

// The 5-byte tail in NoChange is not a record and stays out of the log. A cleaned zero at byte 0
// gives an empty line that is still counted, and one at byte 10 ends the line there with no line
// feed. Bytes 126 and 127 decide whether a record is dirty but never appear in its line.
LogCase const log_cases[] = {
    { "NoChange", record('a') + repeat(0xFF, 5), summary_line(0) },
    { "EmptyFile", {}, summary_line(0) },
    { "OneRecord", record(0xC1), record_line(record('A')) + summary_line(1) },
    { "TwoRecords", record(0xC1) + record('b') + record(0xC3),
        record_line(record('A')) + record_line(record('C')) + summary_line(2) },
    { "ManyRecords", many_dirty_records(345), lines_of(many_dirty_records(345)) + summary_line(345) },
    { "LineHoldsOnlyTheFirst126Bytes", record('a', { { 0, 0xE2 }, { 125, 0xE3 }, { 126, 'y' }, { 127, 'z' } }),
        record_line(record('a', { { 0, 'b' }, { 125, 'c' } })) + summary_line(1) },
    { "ChangeOnlyInByte126", record('a', { { 126, 0xE1 } }), record_line(record('a')) + summary_line(1) },
    { "ChangeOnlyInByte127", record('a', { { 127, 0xE1 } }), record_line(record('a')) + summary_line(1) },
    { "ZeroAtByte0WritesNothing", record(0x80) + record(0xC1), record_line(record('A')) + summary_line(2) },
    { "ZeroInTheMiddleCutsTheLine", record('a', { { 0, 0xE1 }, { 10, 0x80 } }), repeat('a', 10) + summary_line(1) },
    { "ZeroOnlyInBytes126And127", record('a', { { 0, 0xE1 }, { 126, 0x80 }, { 127, 0x80 } }),
        record_line(record('a')) + summary_line(1) },
    { "LineFeedInsideARecord", record('a', { { 0, 0xE1 }, { 5, 0x8A } }),
        record_line(record('a', { { 5, '\n' } })) + summary_line(1) },
    { "CleanedMarkerStartsTheLine", record('a', { { 0, 0x9A } }),
        record_line(record('a', { { 0, 0x1A } })) + summary_line(1) },
};

void PrintTo(LogCase const& row, std::ostream* out) { *out << row.name; }

class RunLog : public testing::TestWithParam<LogCase> {
protected:
    CWinApp m_app { nullptr };
};

TEST_P(RunLog, HoldsALineForEachChangedRecordAndTheSummary)
{
    TempDir dir;
    write_file("data", GetParam().data);
    // An earlier log is planted; the expected text holds none of it, so the run must replace the
    // log rather than append to it.
    write_file(runlog::log_name, bytes("an earlier run's log\n"));
    RunResult const result = run_in_process({ "data" });
    EXPECT_EQ(result.status, 0);
    // stored_as_text adds the carriage return that Windows' text mode writes before each line
    // feed.
    EXPECT_EQ(show(read_file(runlog::log_name)), show(stored_as_text(GetParam().expected_log)));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RunLog, testing::ValuesIn(log_cases), [](auto const& info) { return std::string(info.param.name); });

TEST(SummaryLine, IsAlways126CharactersAndALineFeed)
{
    // The counts cover singular and plural wording and the limits of int and long long, whose 19
    // digits still fit in 126 characters.
    for (long long const count : { 0LL, 1LL, 2LL, 345LL, 2147483647LL, 9223372036854775807LL }) {
        TempDir dir;
        CStdioFile log;
        ASSERT_TRUE(runlog::open_run_log(log));
        runlog::LineBuffer buffer;
        runlog::finish_run_log(log, buffer, count);
        EXPECT_EQ(show(read_file(runlog::log_name)), show(stored_as_text(summary_line(count))));
    }
}

// The call that writes the log's text out, and an error for it to fail with.
#ifdef _WIN32
auto const write_out = &Syscalls::WriteFile;
DWORD const write_out_error = ERROR_WRITE_FAULT;
#else
auto const write_out = &Syscalls::write;
int const write_out_error = EIO;
#endif

struct FinishCase {
    char const* name;
    int lines;  // record lines before the summary
};

FinishCase const finish_cases[] = {
    { "AllInItsLastWriteOut", 3 },
    // Part of the log reached the file before the last write-out.
    { "AfterEarlierWriteOuts", 1200 },
};

void PrintTo(FinishCase const& row, std::ostream* out) { *out << row.name; }

class RunLogFinish : public testing::TestWithParam<FinishCase> {};

// A last write-out that fails once, with the disk working again when the log
// is released: the log keeps the record lines that reached it before, whole
// and in order, and gets no summary and nothing twice.
TEST_P(RunLogFinish, AfterAFailedLastWriteOutKeepsOnlyWhatReachedTheLog)
{
    TempDir dir;
    Bytes stored_line;  // one record line as the file stores it; all are alike in length
    Bytes all_lines;
    {
        CStdioFile log;
        ASSERT_TRUE(runlog::open_run_log(log));
        runlog::LineBuffer line;
        for (int i = 0; i < GetParam().lines; ++i) {
            // Letters cycle so that neighbouring lines differ, and a reordered or repeated line
            // shows up in the prefix comparison below.
            auto const letter = static_cast<std::uint8_t>('A' + i % 26);
            std::fill(std::begin(line), std::end(line), letter);
            runlog::write_record_line(log, line);
            stored_line = stored_as_text(record_line(Bytes(128, letter)));
            all_lines.insert(all_lines.end(), stored_line.begin(), stored_line.end());
        }
        bool finished = true;
        {
            // The guard makes write_out fail with write_out_error while it lives, and fired()
            // confirms that the failure was actually reached, so the test can't pass without it.
            FailingCall const guard(write_out, 1, write_out_error);
            finished = runlog::finish_run_log(log, line, GetParam().lines);
            EXPECT_TRUE(guard.fired());
        }
        // finish_run_log reports the failed write-out by returning false.
        EXPECT_FALSE(finished);
    }
    // Read only after the log object is destroyed, so whatever its release writes is already in
    // the file.
    Bytes const kept = read_file(runlog::log_name);
    // The file must be strictly shorter than all the record lines, since the lines held for the
    // failed write-out are lost and no summary follows; it must then hold whole lines only, and
    // exactly the leading lines in order.
    ASSERT_LT(kept.size(), all_lines.size()) << "the summary or lines written after the failure";
    EXPECT_EQ(kept.size() % stored_line.size(), 0u) << "a line cut short";
    EXPECT_EQ(show(kept), show(Bytes(all_lines.begin(), all_lines.begin() + static_cast<std::ptrdiff_t>(kept.size()))));
}

INSTANTIATE_TEST_SUITE_P(
    Logs, RunLogFinish, testing::ValuesIn(finish_cases), [](auto const& info) { return std::string(info.param.name); });

}  // namespace
