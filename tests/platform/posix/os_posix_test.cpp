// The class library over the POSIX backend: what it refuses by name, the
// calls it retries, how it takes locks and reports failed writes, and where
// its transfers may reach.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/CFile.h"
#include "platform/CStdioFile.h"
#include "tests/support/bind_mount.h"
#include "tests/support/bytes.h"
#include "tests/support/failing_call.h"
#include "tests/support/file_exception.h"
#include "tests/support/posix_ways.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::os::Syscalls;
using support::Bytes;
using support::bytes;
using support::read_file;
using support::write_file;

using support::thrown_os_error;

struct RefusedCase {
    char const* name;
    std::function<std::string()> make;  // makes the thing in the current directory, returns its path
    bool special = false;  // a FIFO or a socket, which Emscripten makes as a regular file or not at all
};

RefusedCase const refused_cases[] = {
    { "Missing", [] { return "missing.txt"; } },
    { "EmptyPath", [] { return ""; } },
    { "Directory",
        [] {
            mkdir("dir", 0755);
            return "dir";
        } },
    { "SymlinkToDirectory",
        [] {
            mkdir("dir", 0755);
            EXPECT_EQ(symlink("dir", "link"), 0) << "no link to refuse";
            return "link";
        } },
    { "DanglingSymlink",
        [] {
            EXPECT_EQ(symlink("nowhere", "link"), 0) << "no link to refuse";
            return "link";
        } },
    { "Fifo",
        [] {
            mkfifo("fifo", 0644);
            return "fifo";
        },
        true },
    { "CharacterDevice", [] { return "/dev/null"; } },
    { "Socket",
        [] {
            int const fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::string name = "sock";
            name.copy(address.sun_path, name.size());
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "no socket to refuse";
            return name;
        },
        true },
};

void PrintTo(RefusedCase const& row, std::ostream* out) { *out << row.name; }

class PosixOpenRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(PosixOpenRefuses, ReturnsFalseWithoutCreatingAnything)
{
#if defined(__EMSCRIPTEN__)
    if (GetParam().special)
        GTEST_SKIP() << "Emscripten makes no FIFO or socket, and a browser's files are regular files and folders";
#endif
    support::TempDir dir;
    std::string const path = GetParam().make();
    CFile file;
    CFileException error(CFileException::none, 0);
    {
        support::CallLog const calls;
        EXPECT_FALSE(file.Open(path.c_str(), CFile::modeReadWrite, &error));
        // Opening a device can act on it, so it is refused by its name.
        for (auto const& call : calls.calls())
            EXPECT_NE(call.entry, support::Entry::open) << "opened " << call.path;
    }
    EXPECT_NE(error.m_lOsError, 0);
    EXPECT_FALSE(std::filesystem::exists("missing.txt"));
    EXPECT_NE(thrown_os_error([&] { file.GetPosition(); }), 0) << "a refused file stays closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, PosixOpenRefuses, testing::ValuesIn(refused_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CFileOpen, RetriesEveryCallThatASignalInterrupts)
{
    for (unsigned const flags : { unsigned(CFile::modeReadWrite), CFile::modeCreate | CFile::modeReadWrite }) {
        for (int call = 1;; ++call) {
            support::TempDir dir;
            write_file("data", bytes("abc"));
            CFile file;
            support::FailingCall const guard(support::any_call, call, EINTR);
            bool const opened = file.Open("data", flags);
            if (!guard.fired())
                break;
            EXPECT_TRUE(opened) << "flags " << flags << ", interrupted "
                                << support::entry_name(guard.calls().at(std::size_t(call) - 1).entry);
        }
    }
}

TEST(CFileOpen, MakesDoWithFlockWhereRecordLocksOnOpenFilesAreUnknown)
{
    if (!support::linux_ways)
        GTEST_SKIP() << support::without_linux_ways;
    support::TempDir dir;
    write_file("data", bytes("abc"));
    CFile file;
    {
        support::FailingCall const guard(&support::Syscalls::fcntl, 1, EINVAL);
        EXPECT_TRUE(file.Open("data", CFile::modeReadWrite));
        EXPECT_TRUE(guard.fired());
    }
    CFile second;
    EXPECT_FALSE(second.Open("data", CFile::modeReadWrite)) << "still held";
}

// Where flock and record locks share one list, as on macOS and FreeBSD, a
// record lock beside the flock would conflict with the open's own flock and
// refuse every file; and only Linux has statx.
TEST(CFileOpen, TakesNoRecordLockAndAsksNoStatxWithoutLinuxWays)
{
    if (support::linux_ways)
        GTEST_SKIP() << "Linux's ways take a record lock beside the flock and ask statx about mounts";
    support::TempDir dir;
    write_file("data", bytes("abc"));
    write_file("Velmorane.Log", bytes("an earlier run's log\n"));
    CStdioFile log;
    CFile file;
    {
        support::CallLog const calls;
        ASSERT_TRUE(log.Open("Velmorane.Log", CFile::modeCreate | CFile::modeReadWrite));
        ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
        for (auto const& call : calls.calls()) {
            EXPECT_NE(call.entry, support::Entry::fcntl);
            EXPECT_NE(call.entry, support::Entry::statx);
        }
    }
    CFile second;
    EXPECT_FALSE(second.Open("data", CFile::modeReadWrite)) << "the flock alone holds it";
}

// A lock that can't be had keeps the file closed, and says why: another
// open holds it, or its file system takes no locks.
struct LockCase {
    char const* name;
    int error;
    int cause;
};

LockCase const lock_cases[] = {
    { "HeldElsewhere", EWOULDBLOCK, CFileException::sharingViolation },
    { "Unsupported", ENOTSUP, CFileException::generic },
    { "NoLocksLeft", ENOLCK, CFileException::generic },
};

void PrintTo(LockCase const& row, std::ostream* out) { *out << row.name; }

class PosixFlockRefused : public testing::TestWithParam<LockCase> {};

TEST_P(PosixFlockRefused, OpensNothing)
{
    support::TempDir dir;
    write_file("data", bytes("abc"));
    CFile file;
    CFileException error(CFileException::none, 0);
    {
        support::FailingCall const guard(&support::Syscalls::flock, 1, GetParam().error);
        EXPECT_FALSE(file.Open("data", CFile::modeReadWrite, &error));
        EXPECT_TRUE(guard.fired());
    }
    EXPECT_EQ((support::Thrown { error.m_lOsError, error.m_cause }),
        (support::Thrown { GetParam().error, GetParam().cause }));
    CFile again;
    EXPECT_TRUE(again.Open("data", CFile::modeReadWrite)) << "the refused open let go of the file";
}

INSTANTIATE_TEST_SUITE_P(Errors, PosixFlockRefused, testing::ValuesIn(lock_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CStdioFile, AFailedWriteOutLosesAndRepeatsNothing)
{
    support::TempDir dir;
    CStdioFile log;
    ASSERT_TRUE(log.Open("log", CFile::modeCreate | CFile::modeReadWrite));
    std::string expected;
    long error = 0;
    {
        support::FailingCall const guard(&support::Syscalls::write, 1, EIO);
        for (int line = 0; error == 0; ++line) {
            std::string const text = std::to_string(line) + std::string(100, 'x') + "\n";
            try {
                log.WriteString(text.c_str());
                expected += text;
            } catch (CFileException* e) {
                error = e->m_lOsError;
                e->Delete();
            }
        }
    }
    EXPECT_EQ(error, EIO);
    log.WriteString("last\n");
    log.Close();
    EXPECT_EQ(read_file("log"), bytes(expected + "last\n")) << "the failed text is left out, and only it";
}

#if defined(__linux__)
// What statx might answer for an earlier log, the real answer changed where
// a kernel would answer otherwise. Only the first call is about the log
// itself; a second asks for its folder's mount.
bool about_the_log(int flags) { return (flags & AT_EMPTY_PATH) != 0; }

int mount_root(int dirfd, char const* path, int flags, unsigned mask, struct statx* info)
{
    int const result = ::statx(dirfd, path, flags, mask, info);
    info->stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
    if (about_the_log(flags))
        info->stx_attributes |= STATX_ATTR_MOUNT_ROOT;
    return result;
}

// The attribute decides where the kernel knows it, whatever the mount ids.
int not_a_mount_root_on_another_mount(int dirfd, char const* path, int flags, unsigned mask, struct statx* info)
{
    int const result = ::statx(dirfd, path, flags, mask, info);
    info->stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
    info->stx_attributes &= ~std::uint64_t { STATX_ATTR_MOUNT_ROOT };
    info->stx_mask |= STATX_MNT_ID;
    if (about_the_log(flags))
        info->stx_mnt_id += 1;
    return result;
}

int without_the_attribute(int dirfd, char const* path, int flags, unsigned mask, struct statx* info)
{
    int const result = ::statx(dirfd, path, flags, mask, info);
    info->stx_attributes_mask &= ~std::uint64_t { STATX_ATTR_MOUNT_ROOT };
    info->stx_mask |= STATX_MNT_ID;
    return result;
}

int on_another_mount_without_the_attribute(int dirfd, char const* path, int flags, unsigned mask, struct statx* info)
{
    int const result = without_the_attribute(dirfd, path, flags, mask, info);
    if (about_the_log(flags))
        info->stx_mnt_id += 1;
    return result;
}

int without_the_logs_mount_id(int dirfd, char const* path, int flags, unsigned mask, struct statx* info)
{
    int const result = on_another_mount_without_the_attribute(dirfd, path, flags, mask, info);
    if (about_the_log(flags))
        info->stx_mask &= ~unsigned { STATX_MNT_ID };
    return result;
}

int without_the_folders_mount_id(int dirfd, char const* path, int flags, unsigned mask, struct statx* info)
{
    int const result = on_another_mount_without_the_attribute(dirfd, path, flags, mask, info);
    if (!about_the_log(flags))
        info->stx_mask &= ~unsigned { STATX_MNT_ID };
    return result;
}

template <int error> int failing(int, char const*, int, unsigned, struct statx*)
{
    errno = error;
    return -1;
}

template <int error>
int failing_for_the_folder(int dirfd, char const* path, int flags, unsigned mask, struct statx* info)
{
    return about_the_log(flags) ? on_another_mount_without_the_attribute(dirfd, path, flags, mask, info)
                                : failing<error>(dirfd, path, flags, mask, info);
}

// Whether this system tells the mount of a file: qemu's user-mode emulation,
// for one, says it does but leaves every mount id 0.
bool mount_ids_told()
{
    struct statx folder {};
    return ::statx(AT_FDCWD, ".", 0, STATX_MNT_ID, &folder) == 0 && (folder.stx_mask & STATX_MNT_ID) != 0
        && folder.stx_mnt_id != 0;
}

struct MountCase {
    char const* name;
    decltype(Syscalls::statx) answer;  // none for the real call
    bool refused;
    bool bind_mounted = false;  // another file is mounted over the log, which needs root
    char const* folder = "";  // where the log is, as its name says
};

MountCase const mount_cases[] = {
    { "BindMounted", nullptr, true, true },
    { "BindMountedWhereMountRootsAreUnknown", without_the_attribute, true, true },
    { "BindMountedInAFolderWhereMountRootsAreUnknown", without_the_attribute, true, true, "sub/" },
    { "MountRoot", mount_root, true },
    { "NotAMountRootOnAnotherMount", not_a_mount_root_on_another_mount, false },
    { "OnAnotherMountWhereMountRootsAreUnknown", on_another_mount_without_the_attribute, true },
    { "OnTheFoldersMountWhereMountRootsAreUnknown", without_the_attribute, false },
    { "WhereNeitherIsKnown", without_the_logs_mount_id, false },
    { "WhereTheFoldersMountIsUnknown", without_the_folders_mount_id, false },
    { "WithoutStatx", failing<ENOSYS>, false },
    { "WhereASandboxForbidsStatx", failing<EPERM>, false },
    { "WhereStatxFails", failing<EIO>, true },
    { "WhereStatxFailsForTheFolder", failing_for_the_folder<EIO>, true },
    { "WhereASandboxForbidsStatxForTheFolder", failing_for_the_folder<EPERM>, false },
};

void PrintTo(MountCase const& row, std::ostream* out) { *out << row.name; }

class PosixLogMount : public testing::TestWithParam<MountCase> {
protected:
    void SetUp() override
    {
        if (!support::linux_ways && GetParam().answer != nullptr)
            GTEST_SKIP() << support::without_linux_ways;
    }
};

// A log mounted over its name may be another name of any file, the data
// file's included: it is not emptied.
TEST_P(PosixLogMount, IsNeverEmptied)
{
    support::TempDir dir;
    support::Unmounts const unmounts;
    std::filesystem::create_directory("sub");
    std::string const name = std::string(GetParam().folder) + "Velmorane.Log";
    write_file(name, bytes("an earlier run's log\n"));
    if (GetParam().bind_mounted) {
        std::filesystem::rename(name, "other");
        write_file(name, Bytes {});
        if (std::string const refusal = support::bind_mount("other", name); !refusal.empty())
            GTEST_SKIP() << refusal;
        // A real mount, told apart by its mount id alone.
        if (GetParam().answer != nullptr && !mount_ids_told())
            GTEST_SKIP() << "this system doesn't tell the mount of a file";
    }
    {
        support::SwappedCall const statx(
            &Syscalls::statx, GetParam().answer != nullptr ? GetParam().answer : platform::os::g_syscalls.statx);
        CStdioFile log;
        EXPECT_EQ(log.Open(name.c_str(), CFile::modeCreate | CFile::modeReadWrite), !GetParam().refused);
    }
    EXPECT_EQ(read_file(name), GetParam().refused ? bytes("an earlier run's log\n") : Bytes {});
}

INSTANTIATE_TEST_SUITE_P(Answers, PosixLogMount, testing::ValuesIn(mount_cases),
    [](auto const& info) { return std::string(info.param.name); });

#endif

// What stat answers for the folder of an earlier log, the real answer
// changed: the log's own stat is left alone.
bool about_a_folder(char const* path) { return !std::string_view(path).ends_with("Velmorane.Log"); }

int on_another_device(char const* path, struct stat* info)
{
    int const result = ::stat(path, info);
    if (about_a_folder(path))
        info->st_dev += 1;
    return result;
}

int failing_for_a_folder(char const* path, struct stat* info)
{
    if (!about_a_folder(path))
        return ::stat(path, info);
    errno = EIO;
    return -1;
}

struct DeviceCase {
    char const* name;
    decltype(Syscalls::stat) answer;  // none for the real call
    bool refused;
    char const* folder = "";  // where the log is, as its name says
};

DeviceCase const device_cases[] = {
    { "OnTheFoldersDevice", nullptr, false },
    { "InAFolderOnTheFoldersDevice", nullptr, false, "sub/" },
    { "OnAnotherDevice", on_another_device, true },
    { "InAFolderOnAnotherDevice", on_another_device, true, "sub/" },
    { "WhereTheFoldersStatFails", failing_for_a_folder, true },
};

void PrintTo(DeviceCase const& row, std::ostream* out) { *out << row.name; }

#if defined(__linux__)
// What statx answers where it can't tell mounts apart; each answer sends the
// question to the device numbers.
decltype(Syscalls::statx) const statx_unanswered[] = {
    failing<ENOSYS>,
    failing<EPERM>,
    without_the_logs_mount_id,
    without_the_folders_mount_id,
    failing_for_the_folder<EPERM>,
};
#else
// Where there is no statx, one pass covers every case.
std::nullptr_t const statx_unanswered[] = { nullptr };
#endif

class PosixLogDevice : public testing::TestWithParam<DeviceCase> {};

// A file mounted over the log's name by a mount of its own lies on a device
// of its own, and may be another name of any file: it is not emptied. Where
// nothing is mounted over a file, on macOS and in a module in a browser, the
// device is never asked, and a log is emptied wherever it lies.
TEST_P(PosixLogDevice, IsEmptiedFromAnotherDeviceOnlyWhereNothingIsMountedOverAFile)
{
    bool const refused = GetParam().refused && support::devices_compared;
    for ([[maybe_unused]] auto const statx_answer : statx_unanswered) {
        support::TempDir dir;
        std::filesystem::create_directory("sub");
        std::string const name = std::string(GetParam().folder) + "Velmorane.Log";
        write_file(name, bytes("an earlier run's log\n"));
        {
#if defined(__linux__)
            support::SwappedCall const statx(&Syscalls::statx, statx_answer);
#endif
            support::SwappedCall const stat(
                &Syscalls::stat, GetParam().answer != nullptr ? GetParam().answer : platform::os::g_syscalls.stat);
            CStdioFile log;
            EXPECT_EQ(log.Open(name.c_str(), CFile::modeCreate | CFile::modeReadWrite), !refused);
        }
        EXPECT_EQ(read_file(name), refused ? bytes("an earlier run's log\n") : Bytes {});
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PosixLogDevice, testing::ValuesIn(device_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PosixLogMount, ANewLogAsksNothingOfMounts)
{
    support::TempDir dir;
    support::CallLog const calls;
    CStdioFile log;
    ASSERT_TRUE(log.Open("Velmorane.Log", CFile::modeCreate | CFile::modeReadWrite));
    for (auto const& call : calls.calls())
        EXPECT_NE(call.entry, support::Entry::statx);
}

// Where a transfer may reach. A module's offsets end at 2 GiB, because
// Emscripten's file calls go wrong from there on; natively only off_t bounds
// them. A refused transfer never reaches the system; any other reaches it at
// its own offset, all 64 bits of it.
#if defined(__EMSCRIPTEN__)
constexpr bool in_a_module = true;
#else
constexpr bool in_a_module = false;
#endif

constexpr std::uint64_t gib = std::uint64_t { 1 } << 30;
constexpr auto last_offset = std::uint64_t(std::numeric_limits<off_t>::max());

struct OffsetCase {
    char const* name;
    std::uint64_t offset;
    std::size_t size;
    bool in_a_module;  // whether it reaches the system in a module
    bool natively;
};

OffsetCase const offset_cases[] = {
    { "EndingAtTwoGiB", 2 * gib - 128, 128, true, true },
    { "OfTheLastByteBeforeTwoGiB", 2 * gib - 1, 1, true, true },
    { "CrossingTwoGiB", 2 * gib - 127, 128, false, true },
    { "OfTheByteAtTwoGiB", 2 * gib, 1, false, true },
    { "BetweenTwoAndFourGiB", 3 * gib, 128, false, true },
    // The low 32 bits of its offset lie below 2 GiB.
    { "PastFourGiB", 4 * gib + 128, 128, false, true },
    { "EndingAtTheLastOffset", last_offset - 128, 128, false, true },
    { "CrossingTheLastOffset", last_offset - 127, 128, false, false },
};

void PrintTo(OffsetCase const& row, std::ostream* out) { *out << row.name; }

// Notes where each transfer goes and moves nothing, so that no file need be
// that large.
std::vector<off_t> s_transfers;

ssize_t noted_pread(int, void*, size_t size, off_t offset)
{
    s_transfers.push_back(offset);
    return ssize_t(size);
}

ssize_t noted_pwrite(int, void const*, size_t size, off_t offset)
{
    s_transfers.push_back(offset);
    return ssize_t(size);
}

class PosixTransfer : public testing::TestWithParam<OffsetCase> {};

TEST_P(PosixTransfer, ReachesTheSystemOnlyWithinTheOffsets)
{
    OffsetCase const& row = GetParam();
    bool const reaches = in_a_module ? row.in_a_module : row.natively;
    support::TempDir dir;
    write_file("data", bytes("abc"));
    platform::os::Handle handle {};
    ASSERT_TRUE(platform::os::open_existing("data", handle).ok);
    std::vector<std::uint8_t> buffer(row.size);
    std::size_t got = 0;
    platform::os::Status read;
    platform::os::Status written;
    s_transfers.clear();
    {
        support::SwappedCall const pread(&Syscalls::pread, noted_pread);
        support::SwappedCall const pwrite(&Syscalls::pwrite, noted_pwrite);
        read = platform::os::read_at(handle, row.offset, buffer.data(), row.size, got);
        written = platform::os::write_at(handle, row.offset, buffer.data(), row.size);
    }
    platform::os::close(handle);
    auto const expected = std::pair(reaches, reaches ? 0 : EOVERFLOW);
    EXPECT_EQ(std::pair(read.ok, read.error), expected) << "read";
    EXPECT_EQ(std::pair(written.ok, written.error), expected) << "write";
    EXPECT_EQ(got, reaches ? row.size : 0);
    // One read and one write, each at the row's own offset.
    EXPECT_EQ(s_transfers, std::vector<off_t>(reaches ? 2 : 0, off_t(row.offset)));
}

INSTANTIATE_TEST_SUITE_P(Ranges, PosixTransfer, testing::ValuesIn(offset_cases),
    [](auto const& info) { return std::string(info.param.name); });

// What a failed call's errno makes of the exception.
struct CauseCase {
    char const* name;
    int error;  // or FailingCall::nothing_written
    int cause;
    int thrown { error };  // the errno in the exception
};

CauseCase const cause_cases[] = {
    { "EIO", EIO, CFileException::hardIO },
    { "ENOSPC", ENOSPC, CFileException::diskFull },
    { "EDQUOT", EDQUOT, CFileException::diskFull },
    { "EFBIG", EFBIG, CFileException::diskFull },
    { "EBADF", EBADF, CFileException::invalidFile },
    { "EACCES", EACCES, CFileException::accessDenied },
    { "ENOMEM", ENOMEM, CFileException::generic },
    // A write that moves nothing, as some FUSE and network file systems
    // answer, would otherwise be taken as done.
    { "NothingWritten", support::FailingCall::nothing_written, CFileException::hardIO, EIO },
};

void PrintTo(CauseCase const& row, std::ostream* out) { *out << row.name; }

class PosixFailedWrite : public testing::TestWithParam<CauseCase> {};

TEST_P(PosixFailedWrite, ThrowsTheErrnoAndACauseThatFitsIt)
{
    support::TempDir dir;
    write_file("data", bytes("abc"));
    CFile file;
    ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
    support::FailingCall const guard(&support::Syscalls::pwrite, 1, GetParam().error);
    EXPECT_EQ(support::thrown_exception([&] { file.Write("xyz", 3); }),
        (support::Thrown { GetParam().thrown, GetParam().cause }));
}

INSTANTIATE_TEST_SUITE_P(Errors, PosixFailedWrite, testing::ValuesIn(cause_cases),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
