// The built executable, run as a user would run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "tests/app/tool_under_test.h"
#include "tests/support/bind_mount.h"
#include "tests/support/bytes.h"
#include "tests/support/clean_model.h"
#include "tests/support/posix_ways.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool.h"

namespace {

using namespace support;
using namespace tool_under_test;
namespace fs = std::filesystem;

std::string const greeting = text_mode("Hello from MFC!\n");
char const* const log_name = "Velmorane.Log";

Bytes const dirty = record(0xC1) + record('b') + record(0xE3) + repeat(0xFF, 3);
Bytes const dirty_cleaned = record(0x41) + record('b') + record(0x63) + repeat(0xFF, 3);
Bytes const dirty_log = text_mode(record_line(record(0x41)) + record_line(record(0x63)) + summary_line(2));
Bytes const earlier_log = bytes("an earlier run's log\n");

enum class Log { untouched, empty, written, the_data };  // the_data: the log is another name of the data file

// In a browser nothing but the module itself can open its files, and under
// Node it takes no lock that another process could see.
char const* const no_other_process = "a module holds its files against its own opens only";

struct CliCase {
    char const* name;
    std::function<void()> setup;  // beside "data" and an earlier log
    std::vector<std::string> args;
    int status;
    std::vector<char const*> cleaned;  // files holding dirty that end up cleaned
    Log log;
    char const* posix_only = nullptr;  // why the case can't run against the Windows executable
    char const* native_only = nullptr;  // why it can't run against the WebAssembly module either
};

// Takes every write permission from a file, which makes it read-only for root
// too, and which Windows shows as its read-only attribute.
void make_read_only(char const* path)
{
    fs::permissions(
        path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
}

void none() {}

void make_socket()
{
    int const fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string const name = "sock";
    name.copy(address.sun_path, name.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// Mounts source over target, or skips the test where that isn't allowed.
void mount_or_skip(char const* source, char const* target)
{
    if (wasm)
        GTEST_SKIP() << "a module's own file system mounts nothing over a file, and under Node it can't tell the "
                        "host's mounts";
    if (std::string const refusal = support::bind_mount(source, target); !refusal.empty())
        GTEST_SKIP() << refusal;
}

// Velmorane.Log as a host link to a file of that name, in any case, in
// another folder; holding the earlier log, or dirty data to be named.
std::function<void()> log_linked_to(char const* target, Bytes const& content)
{
    return [target, content] {
        fs::remove(log_name);
        fs::create_directory("sub");
        write_file(target, content);
        fs::create_symlink(target, log_name);
    };
}

// A name of the data file longer than any path the system takes.
std::string too_long_path()
{
    std::string path;
    while (path.size() <= PATH_MAX)
        path += "./";
    return path + "data";
}

CliCase const cli_cases[] = {
    { "NoArgument", none, {}, 1, {}, Log::untouched },
    { "EmptyArgument", none, { "" }, 1, {}, Log::untouched },
    { "BlankArgument", none, { " \t\r\n" }, 1, {}, Log::untouched },
    { "BlankArgumentBeforeAFileName", none, { " ", "data" }, 1, {}, Log::untouched },
    { "MissingFile", none, { "missing" }, 1, {}, Log::empty },
    { "Directory", [] { fs::create_directory("dir"); }, { "dir" }, 1, {}, Log::empty },
    { "Fifo", [] { mkfifo("fifo", 0644); }, { "fifo" }, 1, {}, Log::empty,
        "Windows has no FIFOs; ANamedPipeIsRefused is its pipe case" },
    { "NulDevice", none, { "NUL" }, 1, {}, Log::empty },
    { "ConsoleDevice", none, { "CON" }, 1, {}, Log::empty },
    // Windows takes these for devices, in any folder and with any extension.
    { "NulWithAnExtension", none, { "nul.txt" }, 1, {}, Log::empty },
    { "ConsoleInAFolder", [] { fs::create_directory("sub"); }, { "sub\\con" }, 1, {}, Log::empty },
    { "SerialPort", none, { "COM1" }, 1, {}, Log::empty },
    { "PrinterPortWithATrailingDot", none, { "LPT1." }, 1, {}, Log::empty },
    { "AuxWithASpaceBeforeTheExtension", none, { "aux .log" }, 1, {}, Log::empty },
    { "ConsoleInput", none, { "CONIN$" }, 1, {}, Log::empty },
    { "RawVolume", none, { "\\\\.\\C:" }, 1, {}, Log::empty },
    { "DeviceNamespaceWithSlashes", none, { "//./NUL" }, 1, {}, Log::empty },
    { "GlobalRootDevice", none, { "\\\\?\\GLOBALROOT\\Device\\Null" }, 1, {}, Log::empty },
    { "ObjectNamespace", none, { "\\??\\C:\\data" }, 1, {}, Log::empty },
    { "EndlessDevice", none, { "/dev/zero" }, 1, {}, Log::empty },
    { "NullDevice", none, { "/dev/null" }, 1, {}, Log::empty, "a POSIX device path; NulDevice is the Windows case" },
    { "Socket", make_socket, { "sock" }, 1, {}, Log::empty, "Windows has no sockets in the file system" },
    { "DanglingSymlink", [] { fs::create_symlink("missing", "link"); }, { "link" }, 1, {}, Log::empty },
    { "SymlinkLoop",
        [] {
            fs::create_symlink("loop2", "loop1");
            fs::create_symlink("loop1", "loop2");
        },
        { "loop1" }, 1, {}, Log::empty },
    { "PathLongerThanPathMax", none, { too_long_path() }, 1, {}, Log::empty,
        "Windows drops the dots before the length counts; DotsBeforeALongName is its case" },
    { "TheLogItself", none, { log_name }, 1, {}, Log::empty },
    { "TheLogThroughASymlink", [] { fs::create_symlink(log_name, "link"); }, { "link" }, 1, {}, Log::empty },
    // A log with another name may be somebody's data: it is not emptied, and
    // the run goes on without a log.
    { "TheLogThroughAHardLink", [] { fs::create_hard_link(log_name, "link"); }, { "link" }, 0, {}, Log::untouched },
    { "TheLogIsASymlinkToTheData",
        [] {
            fs::remove(log_name);
            fs::create_symlink("data", log_name);
        },
        { "data" }, 0, { "data" }, Log::the_data },
    { "TheLogIsASymlinkToAnotherFile",
        [] {
            fs::rename(log_name, "other");
            fs::create_symlink("other", log_name);
        },
        { "data" }, 0, { "data" }, Log::untouched },
    // A host link, which is no reparse point under Wine, to a file that has
    // the log's name in another folder.
    { "TheLogIsASymlinkToALogElsewhere", log_linked_to("sub/Velmorane.Log", earlier_log), { "data" }, 0, { "data" },
        Log::untouched },
    { "TheLogIsASymlinkToALowerCaseLogElsewhere", log_linked_to("sub/velmorane.log", earlier_log), { "data" }, 0,
        { "data" }, Log::untouched },
    { "TheLogIsASymlinkToAnUpperCaseLogElsewhere", log_linked_to("sub/VELMORANE.LOG", earlier_log), { "data" }, 0,
        { "data" }, Log::untouched },
    { "TheLogIsASymlinkToTheDataElsewhere", log_linked_to("sub/Velmorane.Log", dirty), { "sub/Velmorane.Log" }, 0, {},
        Log::the_data },
    { "TheLogIsASymlinkToLowerCaseDataElsewhere", log_linked_to("sub/velmorane.log", dirty), { "sub/velmorane.log" }, 0,
        {}, Log::the_data },
    { "TheLogIsASymlinkToUpperCaseDataElsewhere", log_linked_to("sub/VELMORANE.LOG", dirty), { "sub/VELMORANE.LOG" }, 0,
        {}, Log::the_data },
    { "TheLogIsAMountOfAnotherFile",
        [] {
            fs::rename(log_name, "other");
            write_file(log_name, {});
            mount_or_skip("other", log_name);
        },
        { "data" }, 0, { "data" }, Log::untouched,
        "a Linux mount, which the Windows build under Wine can't tell from a file" },
    { "TheLogIsAMountOfTheData", [] { mount_or_skip("data", log_name); }, { "data" }, 0, { "data" }, Log::the_data,
        "a Linux mount, which the Windows build under Wine can't tell from a file" },
    // A mount of its own has a device number of its own, the one thing that
    // tells it on FreeBSD.
    { "TheLogIsAMountOfAFileOnAnotherFileSystem",
        [] {
            fs::create_directory("elsewhere");
            if (std::string const refusal = mount_scratch("elsewhere"); !refusal.empty())
                GTEST_SKIP() << refusal;
            write_file("elsewhere/log", earlier_log);
            mount_or_skip("elsewhere/log", log_name);
        },
        { "data" }, 0, { "data" }, Log::untouched,
        "a Linux mount, which the Windows build under Wine can't tell from a file" },
    { "ReadOnlyDataFile", [] { make_read_only("data"); }, { "data" }, 1, {}, Log::empty },
    { "ReadOnlyLog", [] { make_read_only(log_name); }, { "data" }, 0, { "data" }, Log::untouched },
    { "TheLogIsAHardLinkToTheData",
        [] {
            fs::remove(log_name);
            fs::create_hard_link("data", log_name);
        },
        { "data" }, 0, { "data" }, Log::the_data },
    { "WildcardIsLiteral", none, { "*" }, 1, {}, Log::empty },
    { "Cleaned", none, { "data" }, 0, { "data" }, Log::written },
    { "SurroundingWhiteSpace", none, { " \t data \r\n" }, 0, { "data" }, Log::written },
    { "InnerWhiteSpaceStays", [] { write_file("my  data", dirty); }, { "  my  data\t" }, 0, { "my  data" },
        Log::written },
    { "OnlyTheFirstArgument", [] { write_file("other", dirty); }, { "data", "other" }, 0, { "data" }, Log::written },
    { "FileNamedWithAWildcard", [] { write_file("*", dirty); }, { "*" }, 0, { "*" }, Log::written,
        "a Windows file name can't hold *" },
    { "NameWithANewline", [] { write_file("da\nta", dirty); }, { "da\nta" }, 0, { "da\nta" }, Log::written,
        "a Windows file name can't hold a line feed" },
    { "NameWithBytesThatAreNotUtf8", [] { write_file("\xff\xfe\x80", dirty); }, { "\xff\xfe\x80" }, 0,
        { "\xff\xfe\x80" }, Log::written, "Windows names are UTF-16, which these bytes are not",
        "Node hands a module its arguments as UTF-8 text, which these bytes are not" },
    { "ThroughASymlink", [] { fs::create_symlink("data", "link"); }, { "link" }, 0, { "data" }, Log::written },
};

void PrintTo(CliCase const& row, std::ostream* out) { *out << row.name; }

class Cli : public testing::TestWithParam<CliCase> {};

TEST_P(Cli, ExitStatusOutputAndFiles)
{
    if (windows && GetParam().posix_only != nullptr)
        GTEST_SKIP() << GetParam().posix_only;
    if (wasm && GetParam().native_only != nullptr)
        GTEST_SKIP() << GetParam().native_only;
    TempDir dir;
    Unmounts const unmounts;  // before the folder goes
    write_file("data", dirty);
    write_file(log_name, earlier_log);
    GetParam().setup();
    if (IsSkipped())
        return;
    std::map<fs::path, fs::file_time_type> written;
    for (auto const& entry : fs::directory_iterator(dir.path())) {
        std::error_code loop;
        if (entry.is_regular_file(loop))
            written[entry.path()] = fs::last_write_time(entry.path());
    }

    ToolResult const result = run_tool(GetParam().args);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, greeting);
    EXPECT_EQ(result.err, "");

    for (auto const& entry : fs::directory_iterator(dir.path())) {
        // Links name files that are checked under their own names.
        if (entry.is_symlink() || !entry.is_regular_file() || fs::equivalent(entry.path(), log_name))
            continue;
        auto const& cleaned = GetParam().cleaned;
        bool const should_clean = std::ranges::find(cleaned, entry.path().filename().string()) != cleaned.end();
        EXPECT_EQ(show(read_file(entry.path())), show(should_clean ? dirty_cleaned : dirty)) << entry.path();
        if (!should_clean) {
            EXPECT_EQ(entry.last_write_time(), written[entry.path()]) << entry.path() << " was written";
        }
    }
    switch (GetParam().log) {
    case Log::untouched:
        EXPECT_EQ(read_file(log_name), earlier_log);
        EXPECT_EQ(fs::last_write_time(log_name), written[dir / log_name]) << "the log was written";
        break;
    case Log::empty: EXPECT_EQ(read_file(log_name), Bytes {}); break;
    case Log::written: EXPECT_EQ(show(read_file(log_name)), show(dirty_log)); break;
    case Log::the_data: EXPECT_EQ(show(read_file(log_name)), show(dirty_cleaned)); break;
    }
    EXPECT_FALSE(fs::exists("missing"));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Cli, testing::ValuesIn(cli_cases), [](auto const& info) { return std::string(info.param.name); });

// A relative folder name of about 260 characters, in five folders.
std::string const long_folder = [] {
    std::string folder = "long";
    for (char const letter : { 'a', 'b', 'c', 'd', 'e' })
        folder += '/' + std::string(50, letter);
    return folder;
}();

// A relative name as the tool's system writes it.
std::string system_name(std::string name)
{
    if (windows)
        std::ranges::replace(name, '/', '\\');
    return name;
}

// An absolute name as the tool's system writes it: under Wine, on the drive
// that holds the whole file system.
std::string system_name(fs::path const& path) { return (windows ? "Z:" : "") + system_name(path.string()); }

// Names of any character and length, each run beside the files that a
// best-fit look-alike of it or a misreading would name, which must stay as
// they were.
struct NameCase {
    char const* name;
    std::function<std::string(fs::path const& dir)> argument;
    std::string named;  // the file that the argument names, made with the decoys; empty for none
    std::vector<std::string> decoys;
    int status;
    char const* run_in = ".";  // the folder the tool runs in, which holds its log
    char const* windows_only = nullptr;  // why the case means nothing on POSIX
};

std::function<std::string(fs::path const&)> literally(char const* argument)
{
    return [argument](fs::path const&) { return std::string(argument); };
}

NameCase const name_cases[] = {
    { "Greek", literally("α.txt"), "α.txt", { "a.txt" }, 0 },
    { "GreekCapital", literally("Ωmega.txt"), "Ωmega.txt", { "Omega.txt" }, 0 },
    { "FullwidthReverseSolidus", literally("..＼x.txt"), "sub/..＼x.txt", { "x.txt" }, 0, "sub" },
    { "FullwidthSolidus", literally("sub／y.txt"), "sub／y.txt", { "sub/y.txt" }, 0 },
    // Its look-alike is a device, which would be refused.
    { "FullwidthDeviceName", literally("ｃｏｍ１.txt"), "ｃｏｍ１.txt", {}, 0 },
    { "Cyrillic", literally("Жук.txt"), "Жук.txt", {}, 0 },
    { "Chinese", literally("中文.txt"), "中文.txt", {}, 0 },
    { "Emoji", literally("😀.txt"), "😀.txt", {}, 0 },
    { "InTheCodePage", literally("café.txt"), "café.txt", { "cafe.txt" }, 0 },
    { "LongRelativeName", [](fs::path const&) { return system_name(long_folder + "/f.txt"); }, long_folder + "/f.txt",
        {}, 0 },
    { "LongAbsoluteName", [](fs::path const& dir) { return system_name(dir / long_folder / "f.txt"); },
        long_folder + "/f.txt", {}, 0 },
    { "VerbatimName", [](fs::path const& dir) { return "\\\\?\\" + system_name(dir / "v.txt"); }, "v.txt", {}, 0, ".",
        "a Windows prefix" },
    // A verbatim name keeps its trailing space; only when no file has it is
    // the name trimmed.
    { "VerbatimNameWithATrailingSpace",
        [](fs::path const& dir) { return "\\\\?\\" + system_name(dir / "v.txt") + " "; }, "v.txt ", { "v.txt" }, 0, ".",
        "a Windows prefix" },
    { "VerbatimNameWithAStraySpace", [](fs::path const& dir) { return "\\\\?\\" + system_name(dir / "u.txt") + " "; },
        "u.txt", {}, 0, ".", "a Windows prefix" },
    { "VerbatimLongNameKeepsATrailingDot",
        [](fs::path const& dir) { return "\\\\?\\" + system_name(dir / long_folder / "t.txt."); },
        long_folder + "/t.txt.", { long_folder + "/t.txt" }, 0, ".", "a Windows prefix" },
    { "DotsBeforeALongName", [](fs::path const&) { return too_long_path(); }, "data", {}, 0, ".",
        "POSIX counts the dots" },
    { "TrailingDotIsDropped", literally("t.txt."), "t.txt", { "t.txt." }, 0, ".", "POSIX names keep a trailing dot" },
    // The log there is the folder's own, however the folder was reached.
    { "InAFolderReachedThroughALink", literally("f.txt"), "sub/f.txt", {}, 0, "to_sub" },
    { "DeviceWithAnExtensionOutsideTheCodePage", literally("nul.ω"), "", {}, 1 },
    { "DeviceInAFolderOutsideTheCodePage", literally("ω\\con"), "", { "ω/con" }, 1, ".", "a Windows device name" },
};

void PrintTo(NameCase const& row, std::ostream* out) { *out << row.name; }

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, OpenExactlyTheNamedFile)
{
    NameCase const& row = GetParam();
    if (!windows && row.windows_only != nullptr)
        GTEST_SKIP() << row.windows_only;
    TempDir dir;
    fs::create_directory("sub");
    fs::create_directory_symlink("sub", "to_sub");
    std::vector<std::string> files = row.decoys;
    if (!row.named.empty())
        files.push_back(row.named);
    for (fs::path const file : files) {
        if (file.has_parent_path())
            fs::create_directories(file.parent_path());
        write_file(file, dirty);
    }
    fs::path const folder = dir / row.run_in;
    write_file(folder / log_name, earlier_log);

    ToolResult const result = run_tool({ row.argument(dir.path()) }, { .directory = folder });
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, greeting);
    EXPECT_EQ(result.err, "");
    if (!row.named.empty()) {
        EXPECT_EQ(show(read_file(row.named)), show(dirty_cleaned)) << row.named;
    }
    for (std::string const& decoy : row.decoys)
        EXPECT_EQ(show(read_file(decoy)), show(dirty)) << decoy << " was cleaned instead";
    EXPECT_EQ(show(read_file(folder / log_name)), show(row.status == 0 ? dirty_log : Bytes {}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Names, testing::ValuesIn(name_cases), [](auto const& info) { return std::string(info.param.name); });

// Root ignores permission bits, so these run the tool as nobody from a copy
// that nobody can reach, with a copy of the launcher where there is one; under
// Wine, that copy gives nobody a prefix of its own.
class Unprivileged : public testing::Test {
protected:
    void SetUp() override
    {
        fs::permissions(m_dir.path(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
        fs::copy_file(exe, m_dir / m_program);
        if (!launcher.empty())
            fs::copy_file(launcher, m_dir / m_launcher);
    }

    ToolResult run_as_nobody(std::string const& data)
    {
        return run_program(m_dir / m_program, { data },
            { .directory = m_dir.path(),
                .unprivileged = true,
                .launcher = launcher.empty() ? "" : m_dir / m_launcher });
    }

    fs::path const m_program { windows ? "velmorane.exe" : "velmorane" };
    fs::path const m_launcher { launcher.filename() };

    static void give_to_nobody(fs::path const& path)
    {
        if (running_as_root()) {
            ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
        }
    }

    TempDir m_dir;
};

TEST_F(Unprivileged, AReadOnlyDataFileIsNotOpened)
{
    give_to_nobody(m_dir.path());
    write_file("data", dirty);
    give_to_nobody("data");
    fs::permissions("data", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ToolResult const result = run_as_nobody("data");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file("data"), dirty);
    EXPECT_EQ(read_file(log_name), Bytes {});
}

TEST_F(Unprivileged, AFolderWithoutWriteAccessGetsNoLogButTheFileIsCleaned)
{
    write_file("data", dirty);
    give_to_nobody("data");
    fs::permissions(m_dir.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
        fs::perm_options::remove);
    ToolResult const result = run_as_nobody("data");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, greeting);
    EXPECT_EQ(read_file("data"), dirty_cleaned);
    EXPECT_FALSE(fs::exists(log_name));
}

// Starts the suite's hold_file program under the tool's launcher and waits
// until it holds what args name.
std::unique_ptr<RunningProgram> hold_on_windows(std::vector<std::string> const& args)
{
    auto holder
        = std::make_unique<RunningProgram>(windows_helper("hold_file"), args, RunOptions { .launcher = launcher });
    EXPECT_EQ(holder->read_line(), "held");
    return holder;
}

// How another process holds a file: with a lock on the whole file of either
// kind POSIX offers; on Windows both mean an open with share mode 0.
enum class Lock { flock, record_lock };

void PrintTo(Lock lock, std::ostream* out) { *out << (lock == Lock::flock ? "flock" : "record lock"); }

// Holds a file the way another running process would.
class HeldFile {
public:
    HeldFile(char const* path, Lock lock)
    {
        if (windows) {
            m_holder = hold_on_windows({ path });
            return;
        }
        m_fd = open(path, O_RDWR);
        if (lock == Lock::flock) {
            EXPECT_EQ(flock(m_fd, LOCK_EX | LOCK_NB), 0);
        } else {
            struct flock whole_file {};
            whole_file.l_type = F_WRLCK;
            whole_file.l_whence = SEEK_SET;
            EXPECT_EQ(fcntl(m_fd, F_SETLK, &whole_file), 0);
        }
    }
    ~HeldFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    HeldFile(HeldFile const&) = delete;
    HeldFile& operator=(HeldFile const&) = delete;

private:
    int m_fd { -1 };
    std::unique_ptr<RunningProgram> m_holder;
};

class HeldByAnotherProcess : public testing::TestWithParam<Lock> {
protected:
    void SetUp() override
    {
        if (wasm)
            GTEST_SKIP() << no_other_process;
        if (windows && GetParam() == Lock::record_lock)
            GTEST_SKIP() << "Windows holds a file one way, by share mode; the Flock case covers it";
        if (!windows && !record_locks_met && GetParam() == Lock::record_lock)
            GTEST_SKIP() << "on Linux only a record lock meets a record lock, and " << without_linux_ways;
    }

    TempDir m_dir;
};

TEST_P(HeldByAnotherProcess, ALogInUseIsLeftAloneAndTheFileIsCleaned)
{
    write_file("data", dirty);
    write_file(log_name, earlier_log);
    HeldFile const held(log_name, GetParam());
    ToolResult const result = run_tool({ "data" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file("data"), dirty_cleaned);
    EXPECT_EQ(read_file(log_name), earlier_log);
}

TEST_P(HeldByAnotherProcess, ADataFileInUseIsNotOpened)
{
    write_file("data", dirty);
    HeldFile const held("data", GetParam());
    ToolResult const result = run_tool({ "data" });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file("data"), dirty);
    EXPECT_EQ(read_file(log_name), Bytes {});
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldByAnotherProcess, testing::Values(Lock::flock, Lock::record_lock),
    [](auto const& info) { return std::string(info.param == Lock::flock ? "Flock" : "RecordLock"); });

// A name with white space at either end names its own file. The trimmed name
// is tried only when nothing is there under the name as given, or a folder on
// its way is a file: stray spaces from a batch file still reach their file,
// but a file's trimmed twin is never cleaned in its place, and one that
// exists but can't be used, a link that leads nowhere included, is the answer.
enum class Exact { usable, held, read_only, folder, dangling_link };

struct SpacedCase {
    char const* name;
    char const* argument;
    std::vector<std::string> files;  // each holding dirty
    Exact exact;  // what the file of the argument's exact name is
    int status;
    char const* cleaned;  // the file that ends up cleaned, if any
    char const* posix_only = nullptr;
    char const* windows_only = nullptr;
};

char const* const windows_drops_trailing_spaces
    = "Windows drops a name's trailing spaces; the verbatim names are its case";

SpacedCase const spaced_cases[] = {
    { "LeadingSpace", " lead.txt", { " lead.txt" }, Exact::usable, 0, " lead.txt" },
    { "LeadingSpaceBesideItsTrimmedTwin", " lead.txt", { " lead.txt", "lead.txt" }, Exact::usable, 0, " lead.txt" },
    { "TrailingSpace", "trail.txt ", { "trail.txt " }, Exact::usable, 0, "trail.txt ", windows_drops_trailing_spaces },
    { "TrailingSpaceBesideItsTrimmedTwin", "trail.txt ", { "trail.txt ", "trail.txt" }, Exact::usable, 0, "trail.txt ",
        windows_drops_trailing_spaces },
    { "TabsBesideTheTrimmedTwin", "\ttab.txt\t", { "\ttab.txt\t", "tab.txt" }, Exact::usable, 0, "\ttab.txt\t",
        "a Windows name can't hold a tab" },
    { "StraySpacesReachTheFile", "  stray.txt  ", { "stray.txt" }, Exact::usable, 0, "stray.txt" },
    // No folder of the name as given: on Windows, a path rather than a file not found.
    { "StraySpaceBeforeAFolder", " sub/stray.txt", { "sub/stray.txt" }, Exact::usable, 0, "sub/stray.txt" },
    // The name as given can name no file: on POSIX ENOTDIR, on Windows a path
    // not found.
    { "StraySpaceBeforeAFolderWhoseNameAFileHas", " sub/stray.txt", { " sub", "sub/stray.txt" }, Exact::usable, 0,
        "sub/stray.txt" },
    { "HeldBesideItsTrimmedTwin", " lead.txt", { " lead.txt", "lead.txt" }, Exact::held, 1, nullptr },
    { "ReadOnlyBesideItsTrimmedTwin", " lead.txt", { " lead.txt", "lead.txt" }, Exact::read_only, 1, nullptr },
    { "FolderBesideItsTrimmedTwin", " lead.txt", { "lead.txt" }, Exact::folder, 1, nullptr },
    { "LinkLeadingNowhereBesideItsTrimmedTwin", " lead.txt", { "lead.txt" }, Exact::dangling_link, 1, nullptr,
        "Wine shows no file where the host has a link that leads nowhere; the Win32 call table has the case" },
    { "TrailingSpaceHeldBesideItsTrimmedTwin", "trail.txt ", { "trail.txt ", "trail.txt" }, Exact::held, 1, nullptr,
        windows_drops_trailing_spaces },
    // Windows' own rule comes first, as for every Windows program.
    { "TrailingSpaceDroppedByWindowsBesideBoth", "trail.txt ", { "trail.txt ", "trail.txt" }, Exact::usable, 0,
        "trail.txt", nullptr, "POSIX keeps a name's trailing spaces; TrailingSpaceBesideItsTrimmedTwin is its case" },
};

void PrintTo(SpacedCase const& row, std::ostream* out) { *out << row.name; }

class SpacedNames : public testing::TestWithParam<SpacedCase> {};

TEST_P(SpacedNames, NameTheirOwnFileAndNoOther)
{
    SpacedCase const& row = GetParam();
    if (windows && row.posix_only != nullptr)
        GTEST_SKIP() << row.posix_only;
    if (!windows && row.windows_only != nullptr)
        GTEST_SKIP() << row.windows_only;
    if (wasm && row.exact == Exact::held)
        GTEST_SKIP() << no_other_process;
    TempDir dir;
    fs::create_directory("sub");
    for (std::string const& file : row.files)
        write_file(file, dirty);
    write_file(log_name, earlier_log);
    std::optional<HeldFile> held;
    switch (row.exact) {
    case Exact::usable: break;
    case Exact::held: held.emplace(row.argument, Lock::flock); break;
    case Exact::read_only: make_read_only(row.argument); break;
    case Exact::folder: fs::create_directory(row.argument); break;
    case Exact::dangling_link: fs::create_symlink("nowhere", row.argument); break;
    }

    ToolResult const result = run_tool({ row.argument });
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, greeting);
    for (std::string const& file : row.files) {
        bool const cleaned = row.cleaned != nullptr && file == row.cleaned;
        EXPECT_EQ(show(read_file(file)), show(cleaned ? dirty_cleaned : dirty)) << "'" << file << "'";
    }
    EXPECT_EQ(show(read_file(log_name)), show(row.status == 0 ? dirty_log : Bytes {}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SpacedNames, testing::ValuesIn(spaced_cases), [](auto const& info) { return std::string(info.param.name); });

// How another program has a file open on Windows. Every open that reads,
// writes or deletes the file takes part in the sharing, whatever it shares
// itself, and the tool shares nothing: a file that a viewer, a backup or an
// indexer holds to read is refused like one held to write. An open only for
// the attributes takes no part.
struct OpenElsewhereCase {
    char const* name;
    char const* holder_option;  // hold_file's
    bool refused;
};

OpenElsewhereCase const open_elsewhere_cases[] = {
    { "ReadingAndSharingEverything", "--reading", true },
    { "ReadingAndSharingReads", "--reading-sharing-reads", true },
    { "WritingAndSharingEverything", "--shared", true },
    { "DeletingAndSharingEverything", "--deleting", true },
    { "OnlyForItsAttributes", "--attributes", false },
};

void PrintTo(OpenElsewhereCase const& row, std::ostream* out) { *out << row.name; }

class OpenElsewhere : public testing::TestWithParam<OpenElsewhereCase> {
protected:
    void SetUp() override
    {
        if (!windows)
            GTEST_SKIP() << "a Windows share mode; POSIX locks are advisory, so an open without one holds nothing";
    }

    TempDir m_dir;
};

TEST_P(OpenElsewhere, TheDataFile)
{
    write_file("data", dirty);
    auto const holder = hold_on_windows({ GetParam().holder_option, "data" });
    ToolResult const result = run_tool({ "data" });
    EXPECT_EQ(result.status, GetParam().refused ? 1 : 0);
    EXPECT_EQ(show(read_file("data")), show(GetParam().refused ? dirty : dirty_cleaned));
    EXPECT_EQ(show(read_file(log_name)), show(GetParam().refused ? Bytes {} : dirty_log));
}

TEST_P(OpenElsewhere, TheLog)
{
    write_file("data", dirty);
    write_file(log_name, earlier_log);
    auto const holder = hold_on_windows({ GetParam().holder_option, log_name });
    ToolResult const result = run_tool({ "data" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(show(read_file("data")), show(dirty_cleaned));
    EXPECT_EQ(show(read_file(log_name)), show(GetParam().refused ? earlier_log : dirty_log));
}

INSTANTIATE_TEST_SUITE_P(Holders, OpenElsewhere, testing::ValuesIn(open_elsewhere_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ChangedByAnotherProcess, AFileBeingAppendedToIsCleanedAsFarAsTheRunReadIt)
{
    if (windows)
        GTEST_SKIP() << "the appender is a POSIX process, which Windows share modes can't see";
    TempDir dir;
    Bytes start;
    Bytes appended;
    for (int i = 0; i < 2000; ++i) {
        Bytes const first = record(static_cast<std::uint8_t>(0xC1 + i % 26));
        Bytes const later = record(static_cast<std::uint8_t>(0xE1 + i % 26));
        start.insert(start.end(), first.begin(), first.end());
        appended.insert(appended.end(), later.begin(), later.end());
    }
    write_file("data", start);

    // The other process appends one record at a time and tells when it has begun.
    int begun[2];
    ASSERT_EQ(pipe(begun), 0);
    pid_t const appender = fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        int const fd = open("data", O_WRONLY | O_APPEND);
        for (std::size_t at = 0; at < appended.size(); at += 128) {
            if (write(fd, appended.data() + at, 128) != 128)
                _exit(1);
            if (at == 0 && write(begun[1], "x", 1) != 1)
                _exit(1);
        }
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(begun[0], &byte, 1), 1);
    ToolResult const result = run_tool({ "data" });
    int wait_status = 0;
    waitpid(appender, &wait_status, 0);
    close(begun[0]);
    close(begun[1]);
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);

    EXPECT_EQ(result.status, 0);
    Outcome const outcome { result.status, read_file("data"), read_file(log_name) };
    EXPECT_EQ(broken_promise(start + appended, std::nullopt, outcome), "");
    EXPECT_GT(records_treated(model_run(start + appended), outcome.data), start.size() / 128)
        << "every record there when the run began is cleaned";
}

// Runs the tool on "data" in the current directory after set_up has changed
// its surroundings in the child; its exit status, or -1 when a signal ended it.
int run_in_surroundings(std::function<void()> const& set_up)
{
    pid_t const child = fork();
    if (child == 0) {
        set_up();
        if (launcher.empty())
            execl(exe.c_str(), exe.c_str(), "data", static_cast<char*>(nullptr));
        else
            execl(launcher.c_str(), launcher.c_str(), exe.c_str(), "data", static_cast<char*>(nullptr));
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

TEST(Surroundings, AClosedStandardOutputDoesNotStopTheRun)
{
    if (windows)
        GTEST_SKIP() << "a POSIX signal";
    TempDir dir;
    write_file("data", dirty);
    int const status = run_in_surroundings([] {
        int ends[2];
        if (pipe(ends) != 0)
            _exit(126);
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file("data"), dirty_cleaned);
    EXPECT_EQ(show(read_file(log_name)), show(dirty_log));
}

TEST(Surroundings, AFileSizeLimitEndsThePassWithoutASignal)
{
    if (windows)
        GTEST_SKIP() << "a POSIX signal";
    TempDir dir;
    Bytes const original = repeat(0xC1, 8192);
    write_file("data", original);
    int const status = run_in_surroundings([] {
        rlimit const limit { 4096, 4096 };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
    });
    EXPECT_EQ(status, 3) << "the failed write-back is the run's";
    EXPECT_EQ(read_file("data"), repeat(0x41, 4096) + repeat(0xC1, 4096)) << "written up to the limit only";
}

TEST(RunTwice, TheSecondRunChangesNothingAndReplacesTheLog)
{
    TempDir dir;
    write_file("data", dirty);
    EXPECT_EQ(run_tool({ "data" }).status, 0);
    EXPECT_EQ(run_tool({ "data" }).status, 0);
    EXPECT_EQ(read_file("data"), dirty_cleaned);
    EXPECT_EQ(show(read_file(log_name)), show(text_mode(summary_line(0))));
}

TEST(NotADiskFile, ANamedPipeIsRefused)
{
    if (!windows)
        GTEST_SKIP() << "named pipes are Windows'; the Fifo case covers POSIX";
    TempDir dir;
    std::string const name = dir.path().filename().string();
    auto const pipe = hold_on_windows({ "--pipe", name });
    ToolResult const result = run_tool({ "\\\\.\\pipe\\" + name });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, greeting);
    EXPECT_EQ(read_file(log_name), Bytes {});
    pipe->finish();
    EXPECT_EQ(pipe->read_line(), "not connected") << "refused by its name, before any open";
}

TEST(NotADiskFile, ADriveLetterMappedOntoAnImageIsRefused)
{
    if (!windows)
        GTEST_SKIP() << "Wine's drive letters; RawVolume is the case of every system";
    TempDir dir;
    write_file("image", dirty);
    // Wine opens \\.\V: as the file that the prefix's device entry for V: names.
    fs::path const device = wine_prefix / "dosdevices" / "v::";
    fs::remove(device);
    fs::create_symlink(dir / "image", device);
    ToolResult const result = run_tool({ "\\\\.\\V:" });
    fs::remove(device);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file("image"), dirty);
    EXPECT_EQ(read_file(log_name), Bytes {});
}

// What the stream does to the bytes of a line, line feeds above all.
struct LogCase {
    char const* name;
    Bytes record;  // the data file's one record
    Bytes log;  // as handed to the stream, before text mode
};

LogCase const log_cases[] = {
    { "LineFeedInARecord", record(0xC1, { { 10, 0x8A } }),
        record_line(record(0x41, { { 10, '\n' } })) + summary_line(1) },
    { "CarriageReturnAndLineFeedInARecord", record(0xC1, { { 10, '\r' }, { 11, 0x8A } }),
        record_line(record(0x41, { { 10, '\r' }, { 11, '\n' } })) + summary_line(1) },
    { "ZeroCutsTheLine", record(0xC1, { { 5, 0x80 } }), repeat(0x41, 5) + summary_line(1) },
};

void PrintTo(LogCase const& row, std::ostream* out) { *out << row.name; }

class LogText : public testing::TestWithParam<LogCase> {};

TEST_P(LogText, StoredInTextMode)
{
    TempDir dir;
    write_file("data", GetParam().record);
    EXPECT_EQ(run_tool({ "data" }).status, 0);
    EXPECT_EQ(show(read_file(log_name)), show(text_mode(GetParam().log)));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogText, testing::ValuesIn(log_cases), [](auto const& info) { return std::string(info.param.name); });

TEST(WindowsLog, EveryFullLineTakesARecord)
{
    if (!windows)
        GTEST_SKIP() << "POSIX text mode stores a line feed alone";
    TempDir dir;
    write_file("data", record(0xC1) + record('b') + record(0xE3));
    EXPECT_EQ(run_tool({ "data" }).status, 0);
    Bytes const log = read_file(log_name);
    ASSERT_EQ(log.size(), 3 * 128u);
    for (std::size_t end = 128; end <= log.size(); end += 128) {
        EXPECT_EQ(log[end - 2], '\r') << end;
        EXPECT_EQ(log[end - 1], '\n') << end;
    }
    EXPECT_EQ(std::ranges::count(log, '\n'), 3);
}

TEST(StringTable, OneUsEnglishTableHoldsTheGreeting)
{
    if (!windows)
        GTEST_SKIP() << "only the Windows executable carries resources";
    ToolResult const result = run(windows_helper("list_resources"), { exe.string() });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, text_mode("6 1 1033\nstring 1: Hello from MFC!\n"));
}

}  // namespace
