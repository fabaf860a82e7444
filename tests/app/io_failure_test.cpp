// Every system call of a run failing in turn: whatever fails, the data file
// keeps every byte either as it was or with bit 7 cleared, and the run ends
// with a defined status and a well-formed log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "clean/record_pass.h"
#include "platform/CFile.h"
#include "platform/CWinApp.h"
#include "tests/support/bytes.h"
#include "tests/support/clean_model.h"
#include "tests/support/failing_call.h"
#include "tests/support/in_process.h"
#include "tests/support/position_cases.h"
#include "tests/support/posix_ways.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool.h"

namespace {

using namespace support;
namespace fs = std::filesystem;

char const* const log_name = "Velmorane.Log";
Bytes const earlier_log = bytes("an earlier run's log\n");

Bytes dirty_records(int count)
{
    Bytes data;
    for (int i = 0; i < count; ++i)
        data = data + record(static_cast<std::uint8_t>(0xC1 + i % 26), { { 1, 'a' } });
    return data;
}

// Over a block of records, each seventh one clean, so that write-backs come
// in runs and a block's write-back fails after its records have lines.
Bytes several_blocks()
{
    Bytes data;
    for (int i = 0; i < 620; ++i) {
        Bytes const one = i % 7 == 6 ? record('c') : record(static_cast<std::uint8_t>(0xC1 + i % 26), { { 1, 'a' } });
        data.insert(data.end(), one.begin(), one.end());
    }
    return data;
}

struct Fixture {
    char const* name;
    Bytes data;
};

Fixture const fixtures[] = {
    { "Empty", {} },
    { "Clean", record('a') + record('b') + bytes("tail") },
    { "AllDirty", dirty_records(40) },
    // More records than one block of the data file holds, and more log than
    // one buffer of the log: write-backs and log write-outs in turn.
    { "SeveralBlocks", several_blocks() },
    { "StopAtTheMarker", record(0xC1) + record('b') + record(0x1A, { { 5, 0xC2 } }) + record(0xC3) },
    { "DirtyTail", record(0xC1) + record(0xE2) + repeat(0xFF, 100) },
    { "CleanedIntoTheMarker", record(0xC1, { { 0, 0x9A } }) + record(0xC2) + record(0x1A) },
    { "LinesCutByZeros", record(0x80) + record('a', { { 0, 0xE1 }, { 10, 0x80 } }) + record('a', { { 5, 0x8A } }) },
};

void PrintTo(Fixture const& fixture, std::ostream* out) { *out << fixture.name; }

enum class LogSetup { usable, held };

struct Kind {
    char const* name;
    int error;
    FailingCall::Repeat repeat;
};

Kind const kinds[] = {
    { "EIO", EIO, FailingCall::once },
    { "ENOSPC", ENOSPC, FailingCall::once },
    { "EIO from then on", EIO, FailingCall::from_then_on },
    { "EINTR", EINTR, FailingCall::once },
    { "a short transfer", FailingCall::short_transfer, FailingCall::once },
    // A write that moves nothing fails, or it would be taken as done.
    { "a write that moves nothing", FailingCall::nothing_written, FailingCall::once },
};

// Whether the kind acts only on calls that move bytes.
bool transfers_only(Kind const& kind)
{
    return kind.error == FailingCall::short_transfer || kind.error == FailingCall::nothing_written;
}

bool retried(Kind const& kind) { return kind.error == EINTR || kind.error == FailingCall::short_transfer; }

// The descriptors open among the lowest numbers, where every new one goes:
// an open takes the lowest number free. Every system has fcntl; only some
// list a process's descriptors in a folder.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return count;
}

// Where the calls of the run without failures fall.
struct Phases {
    std::size_t data_open { 0 };  // the data file's open and the calls that complete it
    std::size_t data_opened { 0 };
    std::size_t data_close { 0 };
    int data_fd { -1 };
    int log_fd { -1 };
};

Phases phases_of(std::vector<Call> const& calls)
{
    Phases phases;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Call const& call = calls[i];
        if (call.entry == Entry::stat && call.path == "data") {
            phases.data_open = i;
        } else if (call.entry == Entry::open && call.path == "data") {
            phases.data_fd = call.fd;
        } else if (call.entry == Entry::open && call.path == log_name) {
            phases.log_fd = call.fd;
        } else if (call.fd == phases.data_fd && phases.data_opened == 0
            && (call.entry == Entry::pread || call.entry == Entry::pwrite || call.entry == Entry::close)) {
            phases.data_opened = i;
        }
        if (call.entry == Entry::close && call.fd == phases.data_fd)
            phases.data_close = i;
    }
    return phases;
}

class IoFailure : public testing::TestWithParam<std::tuple<Fixture, LogSetup>> {
protected:
    void SetUp() override
    {
        write_file(log_name, earlier_log);
        if (std::get<LogSetup>(GetParam()) == LogSetup::held) {
#if defined(__EMSCRIPTEN__)
            // Nothing but a module's own opens holds a file against it.
            ASSERT_TRUE(m_held_here.Open(log_name, CFile::modeReadWrite));
#else
            m_held = open(log_name, O_RDWR | O_CLOEXEC);
            ASSERT_EQ(flock(m_held, LOCK_EX | LOCK_NB), 0);
#endif
            m_log_held = true;
        }
        // The command line is read once per process; read it before counting.
        platform::GetCommandLineA();
    }

    void TearDown() override
    {
        if (m_held >= 0)
            close(m_held);
    }

    Outcome run()
    {
        // New files rather than emptied ones, which the file system may flush.
        fs::remove("data");
        write_file("data", original());
        if (!m_log_held) {
            fs::remove(log_name);
            write_file(log_name, earlier_log);
        }
        std::size_t const descriptors = open_descriptors();
        RunResult const result = run_in_process({ "data" });
        EXPECT_EQ(result.out, "Hello from MFC!\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor leaked";
        Outcome outcome { result.status, read_file("data"), std::nullopt };
        if (fs::exists(log_name))
            outcome.log = read_file(log_name);
        return outcome;
    }

    Bytes const& original() const { return std::get<Fixture>(GetParam()).data; }

    CWinApp m_app { nullptr };
    TempDir m_dir;
    CFile m_held_here;
    int m_held { -1 };
    bool m_log_held { false };
};

TEST_P(IoFailure, EveryCallFailingInTurnKeepsEveryByte)
{
    bool const log_usable = std::get<LogSetup>(GetParam()) == LogSetup::usable;
    ModelRun const model = model_run(original());
    Bytes const expected_log = log_usable ? model.log() : earlier_log;

    std::vector<Call> calls;
    {
        CallLog const log;
        Outcome const outcome = run();
        calls = log.calls();
        ASSERT_EQ(outcome.status, 0);
        ASSERT_EQ(show(outcome.data), show(model.data));
        ASSERT_EQ(show(outcome.log.value_or(Bytes {})), show(expected_log));
    }
    Phases const phases = phases_of(calls);
    ASSERT_LT(phases.data_open, phases.data_opened);
    ASSERT_LE(phases.data_opened, phases.data_close);

    int tried = 0;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        Call const& call = calls[index];
        for (Kind const& kind : kinds) {
            Outcome outcome;
            bool fired = false;
            {
                FailingCall const guard(any_call, static_cast<int>(index + 1), kind.error, kind.repeat);
                outcome = run();
                fired = guard.fired();
            }
            if (!fired) {
                EXPECT_TRUE(transfers_only(kind)) << "call " << index + 1 << " never came";
                continue;
            }
            ++tried;
            SCOPED_TRACE(testing::Message() << "call " << index + 1 << " of " << calls.size() << " ("
                                            << entry_name(call.entry) << ") fails with " << kind.name);

            EXPECT_EQ(broken_promise(original(), earlier_log, outcome), "");
            if (retried(kind)) {
                // Retried and completed by the class library: nothing shows.
                EXPECT_EQ(outcome.status, 0);
                EXPECT_EQ(show(outcome.data), show(model.data));
                EXPECT_EQ(show(outcome.log.value_or(Bytes {})), show(expected_log));
                continue;
            }

            bool const once = kind.repeat == FailingCall::once;
            bool const in_data_open = index >= phases.data_open && index < phases.data_opened;
            bool const before_data_open = index < phases.data_open;
            bool const data_unopened = in_data_open || (!once && before_data_open);
            // A block read ahead that fails once is retried record by record,
            // and the pass goes on; any other failure once the data file is
            // open is the run's.
            bool const read_ahead = call.entry == Entry::pread && call.fd == phases.data_fd && call.size > 128;
            int const expected_status = data_unopened ? 1 : once && (before_data_open || read_ahead) ? 0 : 3;
            EXPECT_EQ(outcome.status, expected_status);
            if (data_unopened) {
                EXPECT_EQ(show(outcome.data), show(original()));
            }
            if ((once && (before_data_open || read_ahead)) || index >= phases.data_close) {
                EXPECT_EQ(show(outcome.data), show(model.data)) << "the pass was not disturbed";
            }
            // A write-back that fails once ends the run as the record-by-record loop ends it.
            if (once && call.entry == Entry::pwrite && call.fd == phases.data_fd) {
                ModelRun const failed
                    = model_run(original(), FaultAt { FaultAt::writes, static_cast<std::size_t>(call.offset) });
                EXPECT_EQ(show(outcome.data), show(failed.data));
                if (log_usable) {
                    EXPECT_EQ(show(outcome.log.value_or(Bytes {})), show(failed.log()));
                }
            }
            if (once && call.entry == Entry::pread && call.fd == phases.data_fd) {
                std::size_t const before = std::min(static_cast<std::size_t>(call.offset), model.stop) / 128;
                EXPECT_GE(records_treated(model, outcome.data), before) << "records before the failed read";
            }

            // The log's own calls aside, a run whose data file opened ends its log with the summary line.
            bool const on_the_log = call.fd == phases.log_fd || (once && before_data_open);
            if (!log_usable || before_data_open) {
                EXPECT_EQ(show(outcome.log.value_or(Bytes {})), show(earlier_log));
            } else if (data_unopened) {
                EXPECT_EQ(show(outcome.log.value_or(earlier_log)), "");
            } else if (once && !on_the_log) {
                auto const shapes = log_shapes(model, outcome.log.value_or(Bytes {}));
                EXPECT_TRUE(std::any_of(shapes.begin(), shapes.end(), [](LogShape const& shape) {
                    return shape.summary.has_value();
                })) << show(outcome.log.value_or(Bytes {}));
            }
        }
    }
    RecordProperty("calls", static_cast<int>(calls.size()));
    RecordProperty("runs_with_a_failure", tried);
    EXPECT_GT(tried, 0);
}

std::string case_name(testing::TestParamInfo<std::tuple<Fixture, LogSetup>> const& info)
{
    return std::string(std::get<Fixture>(info.param).name)
        + (std::get<LogSetup>(info.param) == LogSetup::usable ? "WithALog" : "WithAHeldLog");
}

INSTANTIATE_TEST_SUITE_P(Files, IoFailure,
    testing::Combine(testing::ValuesIn(fixtures), testing::Values(LogSetup::usable, LogSetup::held)), case_name);

// A file failing at one byte, as a bad sector or a full volume does: every
// read or every write that reaches the byte fails. The run must end exactly as
// the one-record-at-a-time loop ends: each record before the failing one
// cleaned and logged, a failed write-back counted without a line, and nothing
// after it read, changed, counted or logged. The tool's own failing reads of
// the bad place are at most two: the block read ahead's, once the system has
// handed over any bytes before it, and the record's own read. A read fault
// that passes after the first try costs nothing, even where the bytes before
// it end inside a record, whose rest is then read on its own.
class PositionFault : public testing::TestWithParam<PositionCase> {
protected:
    void SetUp() override { platform::GetCommandLineA(); }

    CWinApp m_app { nullptr };
    TempDir m_dir;
};

TEST_P(PositionFault, EndsTheRunAsTheRecordByRecordLoopDoes)
{
    Bytes const original = GetParam().data();
    for (auto const calls : { FaultAt::reads, FaultAt::writes }) {
        for (auto const style :
            { FailingRange::moves_nothing, FailingRange::moves_up_to_the_page, FailingRange::moves_up_to_the_byte }) {
            for (auto const lasting : { FailingRange::lasts, FailingRange::passes }) {
                for (int const error : { EIO, ENOSPC }) {
                    // A write-back fails once and ends the pass, whether it lasts or not.
                    if (calls == FaultAt::writes && lasting == FailingRange::passes)
                        continue;
                    // A write-back cut inside its record leaves part of it
                    // cleaned, which the record-by-record loop can't tell.
                    if (calls == FaultAt::writes && style == FailingRange::moves_up_to_the_byte)
                        continue;
                    SCOPED_TRACE(testing::Message()
                        << (calls == FaultAt::reads ? "reads" : "writes") << " fail at byte " << GetParam().at << ", "
                        << (style == FailingRange::moves_nothing                 ? "moving nothing"
                                   : style == FailingRange::moves_up_to_the_page ? "moving up to the page"
                                                                                 : "moving up to the byte")
                        << (lasting == FailingRange::lasts ? "" : ", once") << ", with "
                        << (error == EIO ? "EIO" : "ENOSPC"));
                    fs::remove(log_name);
                    fs::remove("data");
                    write_file("data", original);
                    RunResult result;
                    int failures = 0;
                    {
                        auto const at = static_cast<off_t>(GetParam().at);
                        std::optional<FailingRange> guard;
                        if (calls == FaultAt::reads)
                            guard.emplace("data", &Syscalls::pread, at, error, style, lasting);
                        else
                            guard.emplace("data", &Syscalls::pwrite, at, error, style);
                        result = run_in_process({ "data" });
                        failures = guard->failures();
                    }
                    ModelRun const model = lasting == FailingRange::lasts
                        ? model_run(original, FaultAt { calls, GetParam().at })
                        : model_run(original);
                    EXPECT_EQ(result.status, model.failed ? 3 : 0);
                    EXPECT_EQ(result.out, "Hello from MFC!\n");
                    EXPECT_TRUE(read_file("data") == model.data)
                        << "records treated: " << records_treated(model, read_file("data"));
                    EXPECT_EQ(show(read_file(log_name)), show(model.log()));
                    // The pass tells the record where the model stops, as a failure only when it failed.
                    EXPECT_EQ(result.pass_ends.size(), 1U);
                    for (clean::LoopResult const& end : result.pass_ends) {
                        EXPECT_EQ(end.failed(), model.failed);
                        EXPECT_EQ(end.stop_record, static_cast<std::int64_t>(model.stop / 128 + 1));
                    }
                    if (calls == FaultAt::reads) {
                        EXPECT_EQ(failures, model.failed ? 2 : 1) << "reads that failed";
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, PositionFault, testing::ValuesIn(position_cases),
    [](auto const& info) { return std::string(info.param.name); });

// The trimmed name is tried only when a look at the name as given finds
// nothing there either; a look that fails proves nothing.
class NameAsGiven : public testing::Test {
protected:
    void SetUp() override { platform::GetCommandLineA(); }

    CWinApp m_app { nullptr };
    TempDir m_dir;
};

TEST_F(NameAsGiven, IsNotTrimmedWhenTheLookAtItFails)
{
    Bytes const data = record(0xC1) + record('b');
    write_file("lead.txt", data);
    RunResult result;
    {
        FailingCall const guard(&Syscalls::lstat, 1, EIO);
        result = run_in_process({ " lead.txt" });
        std::vector<Call> const& calls = guard.calls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
            [](Call const& call) { return call.entry == Entry::lstat && call.path == " lead.txt" && call.failed; }));
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file("lead.txt"), data);
}

// The opens of the log and the data file: a log refused after its open
// leaves no log file behind, but only the file that this run made itself, and
// not one that another run took, or that another program put at its name,
// meanwhile; what an open looked at before the act is never taken for what
// is there when it acts; and only a mode without any write bit makes a file
// read-only for root.
enum class LogAfter { none, earlier, empty, written, other, link };

Bytes const other_file = bytes("another program's file\n");

// Something that changes the folder just before one call of the run.
struct Change {
    Entry entry { Entry::open };  // the call, on path
    char const* path { nullptr };  // none: nothing changes
    void (*act)() { nullptr };
};

struct OpenCase {
    char const* name;
    bool earlier;  // a log of an earlier run is there
    Entry entry;  // the first call of this entry fails with error; none when error is 0
    int error;
    LogAfter after;
    Change change {};
    void (*setup)() { nullptr };  // after "data" and the earlier log are made
    int status { 0 };
    bool cleaned { true };
    bool as_root { false };  // the row holds for root only, which permission bits don't bind
    mode_t umask { 022 };
};

void chmod_data_0464() { fs::permissions("data", fs::perms(0464)); }
void chmod_log_0464() { fs::permissions(log_name, fs::perms(0464)); }
void chmod_data_0444() { fs::permissions("data", fs::perms(0444)); }
void chmod_log_0444() { fs::permissions(log_name, fs::perms(0444)); }
void write_other_log() { write_file(log_name, other_file); }
void remove_log() { fs::remove(log_name); }

void replace_log_with_a_link()
{
    fs::rename(log_name, "moved");
    fs::create_symlink("moved", log_name);
}

void replace_log_with_another_file()
{
    fs::remove(log_name);
    write_file(log_name, other_file);
}

OpenCase const open_cases[] = {
    { "NewLogOnAFileSystemWithoutLocks", false, Entry::flock, ENOLCK, LogAfter::none },
    { "NewLogWhereFlockIsUnsupported", false, Entry::flock, ENOTSUP, LogAfter::none },
    { "NewLogWhoseRecordLockIsRefused", false, Entry::fcntl, ENOLCK, LogAfter::none },
    { "NewLogThatCantBeEmptied", false, Entry::ftruncate, EIO, LogAfter::none },
    { "NewLogTakenByAnotherRunMeanwhile", false, Entry::flock, EWOULDBLOCK, LogAfter::empty },
    { "NewLogRecordLockedByAnotherRunMeanwhile", false, Entry::fcntl, EAGAIN, LogAfter::empty },
    // POSIX lets a refused record lock say EACCES for "held elsewhere" too.
    { "NewLogRecordLockedElsewhereSayingEacces", false, Entry::fcntl, EACCES, LogAfter::empty },
    { "EarlierLogOnAFileSystemWithoutLocks", true, Entry::flock, ENOLCK, LogAfter::earlier },
    // Only the file at the log's name that this run made is removed again.
    { "NewLogRefusedAndASymlinkPutAtItsName", false, Entry::flock, ENOLCK, LogAfter::link,
        { Entry::lstat, log_name, replace_log_with_a_link } },
    { "NewLogRefusedAndAnotherFilePutAtItsName", false, Entry::flock, ENOLCK, LogAfter::other,
        { Entry::lstat, log_name, replace_log_with_another_file } },
    // Between the look at a name and its open.
    { "LogMadeByAnotherProgramAfterTheLook", false, Entry::open, 0, LogAfter::other,
        { Entry::open, log_name, write_other_log } },
    { "LogRemovedAfterTheLook", true, Entry::open, 0, LogAfter::none, { Entry::open, log_name, remove_log } },
    { "LogMadeReadOnlyAfterTheLook", true, Entry::open, 0, LogAfter::earlier,
        { Entry::open, log_name, chmod_log_0444 } },
    { "DataFileMadeReadOnlyAfterTheLook", true, Entry::open, 0, LogAfter::empty,
        { Entry::open, "data", chmod_data_0444 }, nullptr, 1, false },
    // A write bit for the group only, or none left by the umask of a new log.
    { "DataFileThatOnlyItsGroupMayWrite", true, Entry::open, 0, LogAfter::written, {}, chmod_data_0464, 0, true, true },
    { "LogThatOnlyItsGroupMayWrite", true, Entry::open, 0, LogAfter::written, {}, chmod_log_0464, 0, true, true },
    { "NewLogUnderAUmaskWithoutWriteBits", false, Entry::open, 0, LogAfter::written, {}, nullptr, 0, true, false,
        0222 },
};

void PrintTo(OpenCase const& row, std::ostream* out) { *out << row.name; }

class Opening : public testing::TestWithParam<OpenCase> {
protected:
    void SetUp() override { platform::GetCommandLineA(); }

    CWinApp m_app { nullptr };
    TempDir m_dir;
};

TEST_P(Opening, KeepsEveryFileItDidNotMakeAndLeavesNoLogOfItsOwn)
{
    OpenCase const& row = GetParam();
    if (row.as_root && !running_as_root())
        GTEST_SKIP() << "permission bits bind every user but root";
    if (row.entry == Entry::fcntl && row.error != 0 && !linux_ways)
        GTEST_SKIP() << without_linux_ways;
    Bytes const data = record(0xC1) + record('b');
    write_file("data", data);
    if (row.earlier)
        write_file(log_name, earlier_log);
    if (row.setup != nullptr)
        row.setup();
    RunResult result;
    {
        Change const change = row.change;
        CallHook const guard(
            [change](auto const& calls) { return change.path != nullptr && calling(calls, change.entry, change.path); },
            [change] { change.act(); }, row.entry, row.error != 0 ? 1 : 0, row.error);
        mode_t const umask_before = umask(row.umask);
        // The log is opened, and locked, before the data file.
        result = run_in_process({ "data" });
        umask(umask_before);
        ASSERT_EQ(guard.fired(), row.error != 0 || row.change.path != nullptr);
    }
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, "Hello from MFC!\n");
    EXPECT_EQ(show(read_file("data")), show(row.cleaned ? model_run(data).data : data));
    switch (row.after) {
    case LogAfter::none: EXPECT_FALSE(fs::exists(fs::symlink_status(log_name))); break;
    case LogAfter::earlier: EXPECT_EQ(read_file(log_name), earlier_log); break;
    case LogAfter::empty: EXPECT_EQ(read_file(log_name), Bytes {}); break;
    case LogAfter::written: EXPECT_EQ(show(read_file(log_name)), show(model_run(data).log())); break;
    case LogAfter::other: EXPECT_EQ(read_file(log_name), other_file); break;
    case LogAfter::link:
        EXPECT_TRUE(fs::is_symlink(log_name));
        EXPECT_EQ(read_file(log_name), Bytes {});
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Opens, Opening, testing::ValuesIn(open_cases), [](auto const& info) { return std::string(info.param.name); });

}  // namespace
