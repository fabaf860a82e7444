// Failures that the run doesn't handle end it with status 2 and one
// "Fatal Error:" line, never with an abort: when memory runs out anywhere,
// the line itself must be written without memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "platform/CWinApp.h"
#include "tests/support/bytes.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace support;
namespace fs = std::filesystem;

// Collects the run's lines in room set aside beforehand, so that taking them
// needs no memory; a line that throws stands for any other failure.
class Captured final : public app::Output {
public:
    // Each string reserves 4096 bytes up front, so lines appended while allocations are failing
    // fit without allocating.
    Captured()
    {
        m_out.reserve(4096);
        m_err.reserve(4096);
    }
    void out(std::string_view text) override
    {
        // The hook runs before the append, so a thrown case leaves m_out empty, as the Thrown test
        // expects.
        if (m_throw_on_out != nullptr)
            m_throw_on_out();
        m_out += text;
    }
    void err(std::string_view text) override { m_err += text; }

    void (*m_throw_on_out)() { nullptr };
    std::string m_out;
    std::string m_err;
};

struct MainResult {
    int status;
    std::string out;
    std::string err;
    // Taken from the guard's fired(), which tells whether some allocation was actually refused
    // during the run.
    bool allocation_failed;
};

// argv ends with a null entry and argc is 2. The guard lives only around app::run_main, so copying
// the captured strings into the result afterwards allocates normally.
MainResult run_main(long allocations_left, void (*throw_on_out)() = nullptr)
{
    std::string program = "velmorane";
    std::string data = "data";
    std::vector<char*> argv { program.data(), data.data(), nullptr };
    Captured output;
    output.m_throw_on_out = throw_on_out;
    int status = 0;
    bool allocation_failed = false;
    {
        FailingAllocations const guard(allocations_left);
        status = app::run_main(2, argv.data(), output);
        allocation_failed = guard.fired();
    }
    return { status, output.m_out, output.m_err, allocation_failed };
}

TEST(UnexpectedFailure, MemoryRunningOutAnywhereEndsWithStatusTwoAndItsLine)
{
    CWinApp app(nullptr);
    TempDir dir;
    Bytes const original = record(0xC1) + record('b') + record(0xE3) + bytes("tail");
    int fatal_runs = 0;
    // With left = 0 every allocation fails, with left = 3 the fourth and later fail, and so on.
    // The loop stops at the first run that no refused allocation reached, and gives up at 1000.
    for (long left = 0;; ++left) {
        write_file("data", original);
        fs::remove("Velmorane.Log");
        MainResult const run = run_main(left);
        bool const failed = run.allocation_failed;
        SCOPED_TRACE(testing::Message() << "allocations fail from number " << left + 1 << " on");
        Bytes const data = read_file("data");
        ASSERT_EQ(data.size(), original.size());
        // Whatever failed, each byte is either untouched or has only bit 7 cleared: 0xC1 may
        // become 0x41, nothing else.
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_TRUE(data[i] == original[i] || data[i] == (original[i] & 0x7F)) << "byte " << i;
        if (!failed) {
            // The run needed fewer allocations than that: it finished.
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(data, cleaned(original));
            break;
        }
        // Runs that hit a refused allocation end either with the fatal status and the bad_alloc
        // line, or with status 0 and nothing on err.
        if (run.status == app::unexpected_failure) {
            ++fatal_runs;
            EXPECT_EQ(run.err, "Fatal Error: std::bad_alloc\n");
        } else {
            // An allocation that the class library can do without.
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
        }
        ASSERT_LT(left, 1000) << "the run never got through";
    }
    EXPECT_GT(fatal_runs, 0);
}

struct ThrownCase {
    char const* name;
    void (*thrown)();
    std::string line;
};

// The long text is cut so the whole line is 256 bytes: 13 bytes of "Fatal Error: ", 242 x's and
// the newline. A thrown non-exception gets a fixed text.
ThrownCase const thrown_cases[] = {
    { "AStandardError", [] { throw std::runtime_error("the console went away"); },
        "Fatal Error: the console went away\n" },
    { "ATextLongerThanTheLine", [] { throw std::runtime_error(std::string(1000, 'x')); },
        "Fatal Error: " + std::string(256 - 14, 'x') + "\n" },
    { "SomethingElse", [] { throw 42; }, "Fatal Error: unexpected failure\n" },
};

// Lets gtest show each row by its name instead of its bytes.
void PrintTo(ThrownCase const& row, std::ostream* out) { *out << row.name; }

class Thrown : public testing::TestWithParam<ThrownCase> {};

TEST_P(Thrown, EndsTheRunWithStatusTwoAndOneLine)
{
    CWinApp app(nullptr);
    TempDir dir;
    write_file("data", record(0xC1));
    MainResult const run = run_main(-1, GetParam().thrown);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().line);
    EXPECT_EQ(read_file("data"), record(0xC1)) << "the failure came before the file was opened";
}

// Each row's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Failures, Thrown, testing::ValuesIn(thrown_cases), [](auto const& info) { return std::string(info.param.name); });

}  // namespace
