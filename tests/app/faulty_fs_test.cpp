// The built executable on a real file system that fails at one byte, through
// the kernel's page cache and with direct I/O: the run must end as the
// one-record-at-a-time loop ends on the same file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/app/tool_under_test.h"
#include "tests/support/bytes.h"
#include "tests/support/clean_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool.h"

namespace {

using namespace support;
using namespace tool_under_test;
namespace fs = std::filesystem;

constexpr std::size_t record_size = 128;
constexpr std::size_t block = 65536;

// Three blocks of records, each seventh one clean, and a tail.
Bytes three_blocks()
{
    Bytes data;
    for (int i = 0; i < 1300; ++i) {
        Bytes const one = i % 7 == 6 ? record('c') : record(static_cast<std::uint8_t>(0xC1 + i % 26), { { 1, 'a' } });
        data.insert(data.end(), one.begin(), one.end());
    }
    return data + repeat(0xE5, 60);
}

enum class Caching { cached, direct };

// The file system of tests/support/faulty_fs mounted on a folder for the
// mount's life, serving one file, "data", from a backing file.
class FaultyMount {
public:
    FaultyMount(fs::path const& folder, fs::path const& backing, std::size_t at, FaultAt::Calls calls, Caching caching)
        : m_folder(folder)
    {
        fs::create_directory(folder);
        struct stat outside {};
        stat(folder.c_str(), &outside);
        m_program = std::make_unique<StartedProgram>(FAULTY_FS,
            std::vector<std::string> { folder.string(), backing.string(), std::to_string(at),
                calls == FaultAt::reads ? "reads" : "writes", caching == Caching::cached ? "cached" : "direct" });
        for (int tries = 0; tries < 500 && m_program->running(); ++tries) {
            struct stat inside {};
            if (stat((folder / "data").c_str(), &inside) == 0 && inside.st_dev != outside.st_dev) {
                m_mounted = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~FaultyMount()
    {
        if (m_mounted && umount2(m_folder.c_str(), 0) != 0)
            umount2(m_folder.c_str(), MNT_DETACH);
        if (m_program->running())
            m_program->kill(SIGTERM);
        m_program->wait();
    }

    FaultyMount(FaultyMount const&) = delete;
    FaultyMount& operator=(FaultyMount const&) = delete;

    bool mounted() const { return m_mounted; }
    fs::path data() const { return m_folder / "data"; }

private:
    fs::path m_folder;
    std::unique_ptr<StartedProgram> m_program;
    bool m_mounted { false };
};

// Where the record-by-record loop's reads first fail on this file system,
// the read of the tail included: through the page cache a whole page fails,
// not just the record.
std::optional<std::size_t> first_failing_read(fs::path const& path, std::size_t size)
{
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t record[record_size];
    std::optional<std::size_t> failing;
    for (std::size_t at = 0; at < size; at += record_size) {
        if (pread(fd, record, record_size, static_cast<off_t>(at)) < 0) {
            failing = at;
            break;
        }
    }
    close(fd);
    return failing;
}

// How many requests for a record or more the mounted file system has failed
// so far. Wine reads a few bytes from the start of a file that a program
// opens, which the tool never asks for.
long failed_requests()
{
    Bytes const lines = read_file("backing.failures");
    std::istringstream in(std::string(lines.begin(), lines.end()));
    long count = 0;
    long long offset = 0;
    std::size_t size = 0;
    while (in >> offset >> size)
        count += size >= record_size ? 1 : 0;
    return count;
}

struct PlaceCase {
    char const* name;
    std::size_t at;
};

PlaceCase const place_cases[] = {
    { "FirstRecord", 5 },
    { "InsideAPage", 100 * record_size + 64 },
    { "ACleanRecord", 13 * record_size + 7 },
    { "StartOfTheSecondBlock", block },
    { "DeepInsideTheSecondBlock", 1000 * record_size + 70 },
    { "TheLastRecord", 1299 * record_size + 5 },
    { "TheTail", 1300 * record_size + 10 },
};

void PrintTo(PlaceCase const& row, std::ostream* out) { *out << row.name; }

class FaultyFileSystem : public testing::TestWithParam<PlaceCase> {
protected:
    void SetUp() override
    {
        if (!running_as_root())
            GTEST_SKIP() << "mounting a FUSE file system needs root";
        if (!fs::exists("/dev/fuse"))
            GTEST_SKIP() << "no /dev/fuse on this machine";
    }

    TempDir m_dir;
};

TEST_P(FaultyFileSystem, EndsTheRunAsTheRecordByRecordLoopDoes)
{
    Bytes const original = three_blocks();
    std::size_t const at = GetParam().at;
    for (auto const calls : { FaultAt::reads, FaultAt::writes }) {
        for (auto const caching : { Caching::cached, Caching::direct }) {
            SCOPED_TRACE(testing::Message() << (calls == FaultAt::reads ? "reads" : "writes") << " fail at byte " << at
                                            << (caching == Caching::cached ? ", cached" : ", direct I/O"));
            write_file("backing", original);
            fs::remove("Velmorane.Log");
            ToolResult result;
            std::optional<std::size_t> failing_read;
            {
                FaultyMount const mount(m_dir / "mnt", m_dir / "backing", at, calls, caching);
                if (!mount.mounted())
                    GTEST_SKIP() << "a FUSE file system could not be mounted here";
                if (calls == FaultAt::reads) {
                    failing_read = first_failing_read(mount.data(), original.size());
                    if (caching == Caching::direct && at < original.size() / record_size * record_size) {
                        EXPECT_EQ(failing_read, at / record_size * record_size) << "direct reads fail by record";
                    }
                }
                long const failed_before = failed_requests();
                result = run_tool({ mount.data().string() });
                // Direct reads reach the file system as the tool made them:
                // the block read ahead, then the record's own read.
                if (calls == FaultAt::reads && caching == Caching::direct) {
                    EXPECT_LE(failed_requests() - failed_before, 2) << "requests for the bad place";
                }
            }
            // The model of the loop, failing where its own reads fail.
            std::optional<FaultAt> fault;
            if (calls == FaultAt::writes)
                fault = FaultAt { FaultAt::writes, at };
            else if (failing_read)
                fault = FaultAt { FaultAt::reads, *failing_read };
            ModelRun const model = model_run(original, fault);
            EXPECT_EQ(result.status, model.failed ? 3 : 0);
            EXPECT_EQ(result.out, text_mode("Hello from MFC!\n"));
            EXPECT_TRUE(read_file("backing") == model.data)
                << "records treated: " << records_treated(model, read_file("backing"));
            EXPECT_EQ(show(read_file("Velmorane.Log")), show(text_mode(model.log())));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, FaultyFileSystem, testing::ValuesIn(place_cases),
    [](auto const& info) { return std::string(info.param.name); });

// What a script sees: a run on a volume that fails part-way exits with 3, so
// `velmorane FILE || echo FILE failed` tells; once the fault is gone, a second
// run cleans what the first left and exits with 0.
TEST(FaultyFileSystemScript, SeesTheFailureAndASecondRunFinishesTheJob)
{
    if (!running_as_root())
        GTEST_SKIP() << "mounting a FUSE file system needs root";
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "no /dev/fuse on this machine";
    TempDir dir;
    Bytes const original = three_blocks();
    write_file("backing", original);
    ModelRun const failed = model_run(original, FaultAt { FaultAt::writes, block + 5 });
    {
        FaultyMount const mount(dir / "mnt", dir / "backing", block + 5, FaultAt::writes, Caching::cached);
        if (!mount.mounted())
            GTEST_SKIP() << "a FUSE file system could not be mounted here";
        EXPECT_EQ(run_tool({ mount.data().string() }).status, 3);
    }
    EXPECT_TRUE(read_file("backing") == failed.data);
    EXPECT_EQ(show(read_file("Velmorane.Log")), show(text_mode(failed.log())));

    EXPECT_EQ(run_tool({ "backing" }).status, 0);
    EXPECT_TRUE(read_file("backing") == model_run(original).data) << "the second run finished the job";
}

}  // namespace
