/*
 * Runs the tool's entry point in process, inside a temporary folder. Without a live CWinApp the
 * run fails with status 1 before opening any file. With one, it greets on standard output and
 * cleans the data file. The parameterised cases compare each field of the single pass-end note
 * with what the record pass reports for that data, including a write-back made to fail by a
 * syscall guard.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "clean/record_pass.h"
#include "platform/CWinApp.h"
#include "tests/support/bytes.h"
#include "tests/support/failing_call.h"
#include "tests/support/in_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace support;
using clean::StopReason;

// No CWinApp exists in this test, so the run must stop before either file is opened, and both keep
// their bytes.
TEST(Run, WithoutAnApplicationObjectInitialisationFailsAndNothingIsTouched)
{
    TempDir dir;
    write_file("data", record(0xC1));
    write_file("Velmorane.Log", bytes("kept"));
    RunResult const result = run_in_process({ "data" });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Fatal Error: MFC initialization failed\n");
    EXPECT_EQ(read_file("data"), record(0xC1));
    EXPECT_EQ(read_file("Velmorane.Log"), bytes("kept"));
}

TEST(Run, AnApplicationObjectLetsTheRunGoOn)
{
    CWinApp app(nullptr);
    TempDir dir;
    write_file("data", record(0xC1));
    // The app object lives until the test ends, so the run gets past initialisation and cleans
    // 0xC1 to 0x41.
    RunResult const result = run_in_process({ "data" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Hello from MFC!\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("data"), record(0x41));
}

// The run hands its output where and why the pass stopped, once, failure
// included, and only when the data file opened; the lines and the status stay
// the console's.
struct PassEndCase {
    char const* name;
    Bytes data;
    std::optional<std::size_t> failing_write_at;  // a byte whose write-back fails
    char const* given;  // the name on the command line
    int status;
    std::optional<clean::LoopResult> pass_end;  // none: never noted
};

// In AtAFailedWriteBack the write-back fails at byte 129, inside the second record. The first
// record and the failed one both count as modified, the pass stops at record 2, and the status
// becomes 3. A missing file gives status 1.
PassEndCase const pass_end_cases[] = {
    { "AtTheEnd", record(0xC1) + record('b'), std::nullopt, "data", 0, clean::LoopResult { 1, StopReason::end, 3, 0 } },
    { "AtATail", record(0xC1) + repeat(0xE5, 3), std::nullopt, "data", 0,
        clean::LoopResult { 1, StopReason::tail, 2, 3 } },
    { "AtTheMarker", record(0xC1) + record(0x1A) + record(0xC2), std::nullopt, "data", 0,
        clean::LoopResult { 1, StopReason::marker, 2, 0 } },
    { "AtAFailedWriteBack", record(0xC1) + record(0xC2) + record(0xC3), 128 + 1, "data", 3,
        clean::LoopResult { 2, StopReason::failure, 2, 0 } },
    { "NeverWhenTheFileDidNotOpen", record(0xC1), std::nullopt, "missing", 1, std::nullopt },
};

void PrintTo(PassEndCase const& row, std::ostream* out) { *out << row.name; }

class PassEnd : public testing::TestWithParam<PassEndCase> {
protected:
    // A fixture member, so every case gets past initialisation the way
    // AnApplicationObjectLetsTheRunGoOn does.
    CWinApp m_app { nullptr };
    TempDir m_dir;
};

TEST_P(PassEnd, IsNotedOnceAsThePassSawIt)
{
    PassEndCase const& row = GetParam();
    write_file("data", row.data);
    RunResult result;
    {
        // Set up only for the run, so the checks that follow use the real calls.
        std::optional<FailingRange> guard;
        if (row.failing_write_at)
            guard.emplace(
                "data", &Syscalls::pwrite, static_cast<off_t>(*row.failing_write_at), EIO, FailingRange::moves_nothing);
        result = run_in_process({ row.given });
    }
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, "Hello from MFC!\n");
    EXPECT_EQ(result.err, "");
    if (!row.pass_end) {
        EXPECT_TRUE(result.pass_ends.empty());
        return;
    }
    ASSERT_EQ(result.pass_ends.size(), 1U);
    clean::LoopResult const& noted = result.pass_ends[0];
    EXPECT_EQ(noted.reason, row.pass_end->reason);
    EXPECT_EQ(noted.stop_record, row.pass_end->stop_record);
    EXPECT_EQ(noted.tail_bytes, row.pass_end->tail_bytes);
    EXPECT_EQ(noted.modified_records, row.pass_end->modified_records);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PassEnd, testing::ValuesIn(pass_end_cases), [](auto const& info) { return std::string(info.param.name); });

}  // namespace
