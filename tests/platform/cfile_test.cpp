// The class library's files, on whatever system the tests are built for.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/CFile.h"
#include "platform/CStdioFile.h"
#include "tests/support/bytes.h"
#include "tests/support/file_exception.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using support::Bytes;
using support::bytes;
using support::read_file;
using support::stored_as_text;
using support::Thrown;
using support::thrown_exception;
using support::write_file;

struct RefusedCase {
    char const* name;
    // Given none, the test skips the cause check but still requires a nonzero OS error.
    std::function<std::string()> make;  // makes the thing in the current directory, returns its path
    int cause;
};

RefusedCase const refused_cases[] = {
    { "Missing", [] { return "missing.txt"; }, CFileException::fileNotFound },
    { "EmptyPath", [] { return ""; }, CFileException::none },
    { "Directory",
        [] {
            fs::create_directory("dir");
            return "dir";
        },
        CFileException::none },
};

void PrintTo(RefusedCase const& row, std::ostream* out) { *out << row.name; }

class CFileOpenRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(CFileOpenRefuses, ReturnsFalseWithoutCreatingAnything)
{
    support::TempDir dir;
    std::string const path = GetParam().make();
    CFile file;
    // Starting from none and 0 means a nonzero m_lOsError afterwards proves Open filled it in.
    CFileException error(CFileException::none, 0);
    EXPECT_FALSE(file.Open(path.c_str(), CFile::modeReadWrite, &error));
    EXPECT_NE(error.m_lOsError, 0);
    if (GetParam().cause != CFileException::none) {
        EXPECT_EQ(error.m_cause, GetParam().cause);
    }
    // Checked in every case: modeReadWrite without modeCreate never creates the file.
    EXPECT_FALSE(fs::exists("missing.txt"));
    EXPECT_EQ(thrown_exception([&] { file.GetPosition(); }).os_error, support::bad_handle_error)
        << "a refused file stays closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, CFileOpenRefuses, testing::ValuesIn(refused_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CFileOpen, RefusesAFileThatAnotherOpenHolds)
{
    support::TempDir dir;
    write_file("data", bytes("abc"));
    CFile first;
    ASSERT_TRUE(first.Open("data", CFile::modeReadWrite));
    // The cause tells a file that another open holds from one locked in part.
    CFile second;
    CFileException error(CFileException::none, 0);
    EXPECT_FALSE(second.Open("data", CFile::modeReadWrite, &error));
    // A second open of a held file is refused with sharingViolation.
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    CStdioFile log;
    CFileException log_error(CFileException::none, 0);
    // Even with modeCreate, a held file is refused before anything empties it.
    EXPECT_FALSE(log.Open("data", CFile::modeCreate | CFile::modeReadWrite, &log_error));
    EXPECT_EQ(log_error.m_cause, CFileException::sharingViolation);

    first.Close();
    EXPECT_EQ(read_file("data"), bytes("abc")) << "a held file is never emptied";
    EXPECT_TRUE(second.Open("data", CFile::modeReadWrite)) << "closing releases the file";
}

TEST(CFileOpen, ReleasingAnOpenFileClosesIt)
{
    support::TempDir dir;
    write_file("data", bytes("abc"));
    {
        CFile first;
        ASSERT_TRUE(first.Open("data", CFile::modeReadWrite));
    }
    // Without the release closing the first file, this open would be refused as a sharing
    // violation.
    CFile second;
    EXPECT_TRUE(second.Open("data", CFile::modeReadWrite));
}

TEST(CFileOpen, RefusesAReadOnlyFileAndNeverEmptiesOne)
{
    support::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    write_file("data", bytes("abc"));
    write_file("log", bytes("an earlier log"));
    for (char const* name : { "data", "log" })
        fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A file that nobody may write binds every user, root included.
    CFile data;
    CStdioFile log;
    EXPECT_FALSE(data.Open("data", CFile::modeReadWrite));
    EXPECT_FALSE(log.Open("log", CFile::modeCreate | CFile::modeReadWrite));
    EXPECT_EQ(read_file("data"), bytes("abc"));
    EXPECT_EQ(read_file("log"), bytes("an earlier log"));
    // Windows removes no read-only file.
    for (char const* name : { "data", "log" })
        fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
}

TEST(CFileOpen, RefusesModesItDoesNotOffer)
{
    support::TempDir dir;
    write_file("data", bytes("abc"));
    CFile file;
    // Modes the class does not offer are each refused: 0, text mode, and the 0x0040 bit, which
    // also reports the invalid-argument error.
    EXPECT_FALSE(file.Open("data", 0));
    EXPECT_FALSE(file.Open("data", CFile::modeReadWrite | CFile::typeText));
    CFileException error(CFileException::none, 0);
    EXPECT_FALSE(file.Open("data", CFile::modeReadWrite | 0x0040, &error));
    EXPECT_EQ(error.m_lOsError, support::invalid_argument_error);
}

TEST(CFile, ReadsSeeksAndWritesInPlace)
{
    support::TempDir dir;
    write_file("data", bytes("0123456789"));
    CFile file;
    ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
    char buffer[8] {};
    EXPECT_EQ(file.GetPosition(), 0u);
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(file.Seek(2, CFile::begin), 2u);
    // The write of "ab" at offset 2 leaves the position at 4.
    file.Write("ab", 2);
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(file.Seek(-1, CFile::current), 3u);
    // From position 3 of the 10 bytes "01ab456789", 7 bytes remain.
    EXPECT_EQ(file.Read(buffer, 8), 7u) << "a short read only at the end";
    EXPECT_EQ(file.Read(buffer, 8), 0u);
    file.Close();
    EXPECT_EQ(read_file("data"), bytes("01ab456789"));
}

TEST(CFile, ThrowsForABadSeekAndKeepsItsPosition)
{
    support::TempDir dir;
    write_file("data", bytes("0123"));
    CFile file;
    ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
    // Both seeks throw the same error and cause, and neither moves the position.
    Thrown const bad_seek { support::invalid_argument_error, CFileException::badSeek };
    EXPECT_EQ(thrown_exception([&] { file.Seek(-1, CFile::begin); }), bad_seek);
    EXPECT_EQ(thrown_exception([&] { file.Seek(0, CFile::end); }), bad_seek);
    EXPECT_EQ(file.GetPosition(), 0u);
}

TEST(CFile, EveryOperationOnAClosedFileThrows)
{
    CFile file;
    char buffer[4] {};
    Thrown const closed { support::bad_handle_error, CFileException::invalidFile };
    EXPECT_EQ(thrown_exception([&] { file.GetPosition(); }), closed);
    EXPECT_EQ(thrown_exception([&] { file.Read(buffer, 4); }), closed);
    EXPECT_EQ(thrown_exception([&] { file.Seek(0, CFile::begin); }), closed);
    EXPECT_EQ(thrown_exception([&] { file.Write(buffer, 4); }), closed);
    // Close on a closed file throws, but Abort does not and may be repeated.
    EXPECT_EQ(thrown_exception([&] { file.Close(); }), closed);
    file.Abort();
    file.Abort();
}

TEST(CStdioFile, CreatesOrEmptiesAndWritesUpToTheFirstZeroByte)
{
    support::TempDir dir;
    write_file("log", bytes("an earlier run's content"));
    CStdioFile log;
    ASSERT_TRUE(log.Open("log", CFile::modeCreate | CFile::modeReadWrite));
    EXPECT_EQ(fs::file_size("log"), 0u) << "emptied at the open";
    // Writing stops at the embedded zero, so "three" is never written. The empty string writes
    // nothing.
    log.WriteString("one\ntwo\0three");
    log.WriteString("");
    log.WriteString("\n");
    log.Close();
    EXPECT_EQ(read_file("log"), stored_as_text(bytes("one\ntwo\n")));
}

TEST(CStdioFile, KeepsTheOrderOfTextLargerThanItsBuffer)
{
    support::TempDir dir;
    std::string expected;
    {
        CStdioFile log;
        ASSERT_TRUE(log.Open("log", CFile::modeCreate | CFile::modeReadWrite));
        for (int line = 0; line < 5000; ++line) {
            // Line lengths vary from 0 to 96 extra characters across 5000 lines, so the order must
            // hold across many buffer flushes.
            std::string const text = std::to_string(line) + std::string(line % 97, 'x') + "\n";
            log.WriteString(text.c_str());
            expected += text;
        }
        // Released without Close: the release writes out what is left.
    }
    EXPECT_EQ(read_file("log"), stored_as_text(bytes(expected)));
}

TEST(CStdioFile, AbortDropsWhatIsBuffered)
{
    support::TempDir dir;
    CStdioFile log;
    ASSERT_TRUE(log.Open("log", CFile::modeCreate | CFile::modeReadWrite));
    log.WriteString("dropped");
    // The file was created empty at Open, so dropping "dropped" leaves it empty. After Abort, a
    // write throws the bad-handle error.
    log.Abort();
    log.Abort();
    EXPECT_EQ(read_file("log"), Bytes {});
    EXPECT_EQ(thrown_exception([&] { log.WriteString("x"); }).os_error, support::bad_handle_error);
}

}  // namespace
