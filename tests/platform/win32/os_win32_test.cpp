// The class library over the Win32 backend, call by call: what it refuses
// before and after opening, how it counts failed and partial transfers, and
// that no failure leaves a handle open.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CFile.h"
#include "platform/CStdioFile.h"
#include "platform/CWinApp.h"
#include "platform/os.h"
#include "tests/support/bytes.h"
#include "tests/support/clean_model.h"
#include "tests/support/file_exception.h"
#include "tests/support/in_process.h"
#include "tests/support/position_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win32_failing_call.h"

namespace {

namespace fs = std::filesystem;
using namespace support;
using platform::os::g_syscalls;

constexpr unsigned log_mode = CFile::modeCreate | CFile::modeReadWrite;
Bytes const earlier_log = bytes("an earlier run's log\n");

// Puts a fake in place of one entry of the table for the guard's life.
template <typename Function> class SwappedCall {
public:
    SwappedCall(Function Syscalls::*entry, Function fake)
        : m_entry(entry)
        , m_previous(g_syscalls.*entry)
    {
        g_syscalls.*entry = fake;
    }
    ~SwappedCall() { g_syscalls.*m_entry = m_previous; }
    SwappedCall(SwappedCall const&) = delete;
    SwappedCall& operator=(SwappedCall const&) = delete;

private:
    Function Syscalls::*m_entry;
    Function m_previous;
};

bool created(std::vector<Call> const& calls)
{
    return std::ranges::any_of(calls, [](Call const& call) { return call.entry == Entry::CreateFileW; });
}

// The names that CreateFileW was given, in order.
std::vector<std::wstring> opened_names(std::vector<Call> const& calls)
{
    std::vector<std::wstring> names;
    for (Call const& call : calls) {
        if (call.entry == Entry::CreateFileW)
            names.push_back(call.path);
    }
    return names;
}

struct NameCase {
    char const* name;
    std::function<std::string()> path;  // made in the current directory
    bool a_file;  // a file of that name may be opened; otherwise CreateFileW never sees it
};

std::function<std::string()> just(char const* path)
{
    return [path] { return std::string(path); };
}

NameCase const name_cases[] = {
    { "Nul", just("NUL"), false },
    { "NulWithAnExtension", just("nul.txt"), false },
    { "ConWithSpacesBeforeTheDot", just("CON  .txt"), false },
    { "AuxInAFolder", just("sub\\aux"), false },
    { "PrnInAnAbsoluteFolder", just("C:\\windows\\prn.log"), false },
    { "Com1", just("COM1"), false },
    { "Com9WithATrailingDot", just("com9."), false },
    { "Lpt1WithAColon", just("LPT1:"), false },
    { "Lpt3WithTrailingDotsAndSpaces", just("lpt3. . "), false },
    { "ComWithASuperscriptDigit", just("COM\xC2\xB9"), false },
    { "ConsoleInput", just("CONIN$"), false },
    { "ConsoleOutput", just("conout$.txt"), false },
    { "RawVolume", just("\\\\.\\C:"), false },
    { "PhysicalDisk", just("\\\\.\\PhysicalDrive0"), false },
    { "DeviceNamespaceWithSlashes", just("//./COM1"), false },
    { "NamedPipe", just("\\\\.\\pipe\\velmorane"), false },
    { "GlobalRoot", just("\\\\?\\GLOBALROOT\\Device\\Null"), false },
    // Only backslashes take a name as written; slashes let the system
    // resolve it, .. included, and what it makes of it is refused.
    { "GlobalRootBehindASlashedVerbatimPrefix", just("//?/C:/../GLOBALROOT/Device/Null"), false },
    { "VolumeWithoutAFile", just("\\\\?\\Volume{00000000-0000-0000-0000-00000000005a}"), false },
    { "ObjectNamespace", just("\\??\\C:\\data"), false },
    { "Com0IsAFile", just("COM0"), true },
    { "Com10IsAFile", just("COM10"), true },
    { "NulxIsAFile", just("nulx"), true },
    { "DeviceNameAsTheExtensionIsAFile", just("data.nul"), true },
    { "VerbatimDrivePathIsAFile", [] { return "\\\\?\\" + fs::absolute("data").string(); }, true },
};

void PrintTo(NameCase const& row, std::ostream* out) { *out << row.name; }

class Win32Name : public testing::TestWithParam<NameCase> {};

TEST_P(Win32Name, OnlyAFileNameReachesCreateFileW)
{
    TempDir dir;
    std::string const path = GetParam().path();
    if (GetParam().a_file) {
        write_file(path, bytes("abc"));
        CallLog const calls;
        CFile file;
        EXPECT_TRUE(file.Open(path.c_str(), CFile::modeReadWrite)) << path;
        return;
    }
    // Nothing real is opened, even when a name gets through.
    FailingCall const guard(&Syscalls::CreateFileW, 1, ERROR_ACCESS_DENIED, FailingCall::from_then_on);
    CFile data;
    EXPECT_FALSE(data.Open(path.c_str(), CFile::modeReadWrite));
    CStdioFile log;
    EXPECT_FALSE(log.Open(path.c_str(), log_mode));
    EXPECT_FALSE(created(guard.calls())) << path << " reached CreateFileW";
}

INSTANTIATE_TEST_SUITE_P(
    Names, Win32Name, testing::ValuesIn(name_cases), [](auto const& info) { return std::string(info.param.name); });

// A name in the current directory as CreateFileW takes it.
std::function<std::wstring()> in_current(std::wstring const& name)
{
    return [name] { return fs::current_path().wstring() + L'\\' + name; };
}

// A name that makes a path of length characters in the current directory.
std::string making_a_path_of(std::size_t length)
{
    return std::string(length - fs::current_path().wstring().size() - 1, 'x');
}

std::function<std::wstring()> exactly(wchar_t const* name)
{
    return [name] { return std::wstring(name); };
}

// What CreateFileW is given for a name: the whole name, resolved and
// normalised, with the prefix that lifts the length limit only where it is
// needed; or nothing at all for bytes that no UTF-16 name gives.
struct OpenedNameCase {
    char const* name;
    std::function<std::string()> given;  // UTF-8, or WTF-8
    std::function<std::wstring()> opened;  // none where the name is refused before any call
};

OpenedNameCase const opened_name_cases[] = {
    { "Short", just("data"), in_current(L"data") },
    { "LongestWithoutThePrefix", [] { return making_a_path_of(MAX_PATH - 1); },
        [] { return in_current(std::wstring(MAX_PATH - 1 - fs::current_path().wstring().size() - 1, L'x'))(); } },
    { "ShortestWithThePrefix", [] { return making_a_path_of(MAX_PATH); },
        [] {
            return L"\\\\?\\" + in_current(std::wstring(MAX_PATH - fs::current_path().wstring().size() - 1, L'x'))();
        } },
    { "LongButShortOnceNormalised", [] { return "sub/" + std::string(300, 'x') + "/../.\\data. "; },
        in_current(L"sub\\data") },
    { "LongShareName", [] { return "\\\\server\\share\\" + std::string(250, 'x'); },
        [] { return L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'x'); } },
    { "VerbatimAsWritten", just("\\\\?\\C:\\a\\..\\b. "), exactly(L"\\\\?\\C:\\a\\..\\b. ") },
    { "VerbatimOnAVolume", just("\\\\?\\Volume{00000000-0000-0000-0000-00000000005a}\\data"),
        exactly(L"\\\\?\\Volume{00000000-0000-0000-0000-00000000005a}\\data") },
    { "OutsideTheCodePage", just("\xCE\xB1\xE4\xB8\xAD.txt"), in_current(L"\u03B1\u4E2D.txt") },
    { "SurrogatePair", just("\xF0\x9F\x98\x80"), in_current(L"\xD83D\xDE00") },
    { "LoneLeadSurrogate", just("a\xED\xA0\x80"), in_current(L"a\xD800") },
    { "LoneTrailSurrogateBeforeALeadOne", just("\xED\xB0\x80\xED\xA0\x80"), in_current(L"\xDC00\xD800") },
    { "ByteOfTheCodePage", just("caf\xE9"), nullptr },
    { "LoneContinuationByte", just("\x80x"), nullptr },
    { "OverlongDots", just("\xC0\xAE\xC0\xAE\\x"), nullptr },
    { "OverlongThreeBytes", just("\xE0\x80\xAE"), nullptr },
    { "SurrogatePairInHalves", just("\xED\xA0\xBD\xED\xB8\x80"), nullptr },
    { "CutSequence", just("a\xE2\x82"), nullptr },
    { "BeyondUnicode", just("\xF4\x90\x80\x80"), nullptr },
    { "FiveBytes", just("\xF8\x88\x80\x80\x80"), nullptr },
};

void PrintTo(OpenedNameCase const& row, std::ostream* out) { *out << row.name; }

class Win32OpenedName : public testing::TestWithParam<OpenedNameCase> {};

TEST_P(Win32OpenedName, IsExactlyTheNameGivenOrRefused)
{
    TempDir dir;
    FailingCall const guard(&Syscalls::CreateFileW, 1, ERROR_ACCESS_DENIED, FailingCall::from_then_on);
    CFile file;
    CFileException error(CFileException::none, 0);
    EXPECT_FALSE(file.Open(GetParam().given().c_str(), CFile::modeReadWrite, &error));
    if (!GetParam().opened) {
        EXPECT_TRUE(guard.calls().empty()) << "refused before any call";
        EXPECT_EQ(error.m_lOsError, ERROR_INVALID_NAME);
        return;
    }
    EXPECT_EQ(opened_names(guard.calls()), std::vector<std::wstring> { GetParam().opened() });
}

INSTANTIATE_TEST_SUITE_P(Names, Win32OpenedName, testing::ValuesIn(opened_name_cases),
    [](auto const& info) { return std::string(info.param.name); });

// The arguments that a run started with command_line gets, in the bytes
// that cross the seam: print_arguments, beside this program, prints them.
std::vector<std::string> arguments_of(std::wstring command_line)
{
    wchar_t own_name[MAX_PATH] {};
    GetModuleFileNameW(nullptr, own_name, MAX_PATH);
    std::wstring const program = (fs::path(own_name).parent_path() / "print_arguments.exe").wstring();
    SECURITY_ATTRIBUTES inherited { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (!CreatePipe(&output_read, &output_write, &inherited, 0))
        return {};
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = output_write;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process {};
    BOOL const started = CreateProcessW(
        program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
    CloseHandle(output_write);
    std::string printed;
    char buffer[4096];
    DWORD got = 0;
    while (started && ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        printed.append(buffer, got);
    CloseHandle(output_read);
    if (!started)
        return {};
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    std::vector<std::string> arguments;
    std::string argument;
    for (std::size_t at = 0; at < printed.size(); ++at) {
        if (printed[at] == '\r')
            continue;
        if (printed[at] == '\n') {
            arguments.push_back(argument);
            argument.clear();
            continue;
        }
        argument += static_cast<char>(std::stoi(printed.substr(at, 2), nullptr, 16));
        ++at;
    }
    return arguments;
}

// Every UTF-16 name, an unpaired surrogate's included, comes from the wide
// command line and reaches CreateFileW as it was; the runtime's rules split
// the line, and expand no wildcard.
TEST(Win32Arguments, EveryWideNameReachesCreateFileWAsItWas)
{
    TempDir dir;
    write_file("x.txt", bytes("abc"));
    std::vector<std::wstring> const names = { L"a\xD800", L"\xDC00\xD800z", L"\xD83D\xDE00.txt", L"\u03B1 \uFF3C.txt",
        L"\uFF43\uFF4F\uFF4D\uFF11", L"*.txt" };
    std::wstring command_line = L"print_arguments";
    for (std::wstring const& name : names)
        command_line += L" \"" + name + L'"';
    std::vector<std::string> const arguments = arguments_of(command_line);
    ASSERT_EQ(arguments.size(), names.size());

    FailingCall const guard(&Syscalls::CreateFileW, 1, ERROR_ACCESS_DENIED, FailingCall::from_then_on);
    for (std::string const& argument : arguments) {
        CFile file;
        EXPECT_FALSE(file.Open(argument.c_str(), CFile::modeReadWrite));
    }
    std::vector<std::wstring> expected;
    for (std::wstring const& name : names)
        expected.push_back(in_current(name)());
    EXPECT_EQ(opened_names(guard.calls()), expected);
}

// What Windows might answer for the name of an open raw volume or disk.
DWORD WINAPI no_name(HANDLE, LPWSTR buffer, DWORD size, DWORD)
{
    if (size == 0)
        return 1;
    buffer[0] = L'\0';
    SetLastError(NO_ERROR);
    return 0;
}

DWORD WINAPI root_only(HANDLE, LPWSTR buffer, DWORD size, DWORD)
{
    if (size < 2)
        return 2;
    lstrcpyW(buffer, L"\\");
    return 1;
}

DWORD WINAPI unsupported(HANDLE, LPWSTR, DWORD, DWORD)
{
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
}

struct VolumeCase {
    char const* name;
    decltype(Syscalls::GetFinalPathNameByHandleW) answer;
};

VolumeCase const volume_cases[] = {
    { "NoName", no_name },
    { "OnlyTheRoot", root_only },
    { "NameNotSupported", unsupported },
};

void PrintTo(VolumeCase const& row, std::ostream* out) { *out << row.name; }

class Win32NotAFileOnAVolume : public testing::TestWithParam<VolumeCase> {};

TEST_P(Win32NotAFileOnAVolume, IsClosedAgainAndLeftAsItWas)
{
    TempDir dir;
    write_file("data", bytes("\xC1\xC2"));
    CallLog const calls;
    SwappedCall const volume(&Syscalls::GetFinalPathNameByHandleW, GetParam().answer);
    CFile data;
    EXPECT_FALSE(data.Open("data", CFile::modeReadWrite));
    CStdioFile log;
    EXPECT_FALSE(log.Open("data", log_mode));
    EXPECT_TRUE(created(calls.calls()));
    EXPECT_TRUE(calls.open_handles().empty());
    EXPECT_EQ(read_file("data"), bytes("\xC1\xC2"));
}

INSTANTIATE_TEST_SUITE_P(Answers, Win32NotAFileOnAVolume, testing::ValuesIn(volume_cases),
    [](auto const& info) { return std::string(info.param.name); });

// Answers a final name as the system does: its length, or the size that it
// needs when the buffer is too small.
DWORD answer(std::wstring const& name, LPWSTR buffer, DWORD size)
{
    if (size <= name.size())
        return static_cast<DWORD>(name.size() + 1);
    std::ranges::copy(name, buffer);
    buffer[name.size()] = L'\0';
    return static_cast<DWORD>(name.size());
}

// The final name that the system gives, before a fake changes it.
std::wstring real_final_name(HANDLE handle, DWORD flags)
{
    std::wstring name(32768, L'\0');
    name.resize(::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), flags));
    return name;
}

bool is_folder(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD WINAPI another_name(HANDLE, LPWSTR buffer, DWORD size, DWORD)
{
    return answer(L"\\somewhere\\data", buffer, size);
}

// As a link that is no reparse point leads to a file of the same name in
// another folder.
DWORD WINAPI in_another_folder(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags)
{
    std::wstring name = real_final_name(handle, flags);
    if (!is_folder(handle))
        name.insert(name.rfind(L'\\'), L"\\sub");
    return answer(name, buffer, size);
}

// As a link to the folder itself would.
DWORD WINAPI the_folder_itself(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags)
{
    std::wstring name = real_final_name(handle, flags);
    if (!is_folder(handle))
        name.resize(name.rfind(L'\\'));
    return answer(name, buffer, size);
}

// As a folder opened by a name that ends in a separator may keep it.
DWORD WINAPI folder_with_a_separator(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags)
{
    return answer(real_final_name(handle, flags) + (is_folder(handle) ? L"\\" : L""), buffer, size);
}

// As a file system that keeps names in capitals would answer.
DWORD WINAPI in_capitals(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags)
{
    std::wstring name = real_final_name(handle, flags);
    std::ranges::transform(name, name.begin(), [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; });
    return answer(name, buffer, size);
}

// As a junction on the way to the folder leads somewhere its name doesn't say.
DWORD WINAPI through_a_junction(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags)
{
    return answer(L"\\junction target" + real_final_name(handle, flags), buffer, size);
}

// As a system answers that takes no name past MAX_PATH: the file system then
// names the file itself, for one side of the comparison only.
DWORD WINAPI too_long_for_the_file(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags)
{
    if (is_folder(handle))
        return answer(real_final_name(handle, flags), buffer, size);
    SetLastError(ERROR_MORE_DATA);
    return 0;
}

DWORD WINAPI too_long_for_the_folder(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags)
{
    if (!is_folder(handle))
        return answer(real_final_name(handle, flags), buffer, size);
    SetLastError(ERROR_MORE_DATA);
    return 0;
}

// Whatever led to it, an existing log is used only when it is the current
// folder's own: its final name is the folder's joined with the log's name,
// as the system compares names.
struct FinalNameCase {
    char const* name;
    decltype(Syscalls::GetFinalPathNameByHandleW) answer;
    bool used;
};

FinalNameCase const final_name_cases[] = {
    { "AnotherName", another_name, false },
    { "InAnotherFolder", in_another_folder, false },
    { "TheFolderItself", the_folder_itself, false },
    { "InCapitals", in_capitals, true },
    { "FolderNameEndingInASeparator", folder_with_a_separator, true },
    { "ThroughAJunction", through_a_junction, true },
    { "TooLongForTheFile", too_long_for_the_file, true },
    { "TooLongForTheFolder", too_long_for_the_folder, true },
};

void PrintTo(FinalNameCase const& row, std::ostream* out) { *out << row.name; }

class Win32LogFinalName : public testing::TestWithParam<FinalNameCase> {};

TEST_P(Win32LogFinalName, UsesOnlyTheFoldersOwnLog)
{
    TempDir dir;
    write_file("Velmorane.Log", earlier_log);
    {
        CallLog const calls;
        SwappedCall const link(&Syscalls::GetFinalPathNameByHandleW, GetParam().answer);
        CStdioFile log;
        EXPECT_EQ(log.Open("Velmorane.Log", log_mode), GetParam().used);
        log.Abort();
        EXPECT_TRUE(calls.open_handles().empty());
        CFile data;
        EXPECT_TRUE(data.Open("Velmorane.Log", CFile::modeReadWrite)) << "a data file may be reached by a link";
    }
    EXPECT_EQ(read_file("Velmorane.Log"), GetParam().used ? Bytes {} : earlier_log);
}

TEST(Win32LogFinalName, ANewLogIsTheFoldersOwnWithoutOpeningTheFolder)
{
    TempDir dir;
    CallLog const calls;
    CStdioFile log;
    ASSERT_TRUE(log.Open("Velmorane.Log", log_mode));
    EXPECT_EQ(opened_names(calls.calls()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, Win32LogFinalName, testing::ValuesIn(final_name_cases),
    [](auto const& info) { return std::string(info.param.name); });

// The opens of the log made with FILE_FLAG_OPEN_REPARSE_POINT. As if the log
// were a symbolic link on real Windows, such an open holds the link itself;
// any other open follows it, here to velmorane.log beside it, which a
// case-sensitive folder holds as a file of its own.
std::set<HANDLE> s_link_opens;

HANDLE WINAPI open_as_a_link(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
    DWORD flags, HANDLE template_file)
{
    HANDLE const handle = ::CreateFileW(name, access, share, security, disposition, flags, template_file);
    DWORD const error = GetLastError();
    s_link_opens.erase(handle);
    if (handle != INVALID_HANDLE_VALUE && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0
        && fs::path(name).filename() == L"Velmorane.Log")
        s_link_opens.insert(handle);
    SetLastError(error);
    return handle;
}

BOOL WINAPI link_attributes(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    BOOL const ok = ::GetFileInformationByHandle(file, info);
    if (ok && s_link_opens.contains(file))
        info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return ok;
}

DWORD WINAPI followed_to_lower_case(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags)
{
    std::wstring name = real_final_name(handle, flags);
    if (!s_link_opens.contains(handle) && !is_folder(handle))
        name.replace(name.rfind(L'\\') + 1, std::wstring::npos, L"velmorane.log");
    return answer(name, buffer, size);
}

// Wine has no reparse points, so the system calls play a log that is a
// symbolic link: refused by the link's own attributes, never by the name of
// the file it leads to, which the system compares without case.
TEST(Win32LogLink, IsRefusedByItsReparsePointAndNeverEmptied)
{
    TempDir dir;
    write_file("Velmorane.Log", earlier_log);
    s_link_opens.clear();
    {
        SwappedCall const open(&Syscalls::CreateFileW, open_as_a_link);
        SwappedCall const attributes(&Syscalls::GetFileInformationByHandle, link_attributes);
        SwappedCall const followed(&Syscalls::GetFinalPathNameByHandleW, followed_to_lower_case);
        CallLog const calls;
        CStdioFile log;
        EXPECT_FALSE(log.Open("Velmorane.Log", log_mode));
        EXPECT_TRUE(calls.open_handles().empty());
        CFile data;
        EXPECT_TRUE(data.Open("Velmorane.Log", CFile::modeReadWrite)) << "a data file may be reached by a link";
    }
    EXPECT_EQ(read_file("Velmorane.Log"), earlier_log);
}

// Where the final name fails for its length, as Wine's does beyond MAX_PATH.
DWORD WINAPI fails_for_length(HANDLE, LPWSTR, DWORD, DWORD)
{
    SetLastError(ERROR_MORE_DATA);
    return 0;
}

BOOL WINAPI another_file_name(HANDLE, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    std::wstring_view const name = L"\\somewhere\\data";
    if (kind != FileNameInfo || size < sizeof(FILE_NAME_INFO) + name.size() * sizeof(wchar_t))
        return FALSE;
    auto* const file_name = static_cast<FILE_NAME_INFO*>(info);
    file_name->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::ranges::copy(name, file_name->FileName);
    return TRUE;
}

// A relative name in folders that take the path past MAX_PATH, made through
// the prefix that lifts the limit.
fs::path verbatim(std::string const& relative)
{
    return L"\\\\?\\" + fs::current_path().wstring() + L'\\' + fs::path(relative).wstring();
}

TEST(Win32Log, BeyondMaxPathTheFileSystemNamesTheFile)
{
    TempDir dir;
    std::string folder;
    for (char const letter : { 'a', 'b', 'c', 'd', 'e' }) {
        folder += std::string(60, letter) + '\\';
        ASSERT_TRUE(CreateDirectoryW(verbatim(folder).c_str(), nullptr));
    }
    std::string const name = folder + "Velmorane.Log";
    write_file(verbatim(name), earlier_log);
    {
        CStdioFile log;
        EXPECT_TRUE(log.Open(name.c_str(), log_mode));
    }
    EXPECT_EQ(read_file(verbatim(name)), Bytes {});
    write_file(verbatim(name), earlier_log);
    {
        SwappedCall const too_long(&Syscalls::GetFinalPathNameByHandleW, fails_for_length);
        SwappedCall const link(&Syscalls::GetFileInformationByHandleEx, another_file_name);
        CStdioFile log;
        EXPECT_FALSE(log.Open(name.c_str(), log_mode));
        CFile data;
        EXPECT_TRUE(data.Open(name.c_str(), CFile::modeReadWrite)) << "a data file may be reached by a link";
    }
    {
        FailingCall const guard(&Syscalls::GetFileInformationByHandleEx, 1, ERROR_ACCESS_DENIED);
        SwappedCall const too_long(&Syscalls::GetFinalPathNameByHandleW, fails_for_length);
        CStdioFile log;
        EXPECT_FALSE(log.Open(name.c_str(), log_mode));
        EXPECT_TRUE(guard.fired());
        EXPECT_TRUE(guard.open_handles().empty());
    }
    EXPECT_EQ(read_file(verbatim(name)), earlier_log);
}

// Wine shows nothing where the host has a symbolic link that leads nowhere,
// and makes no links of its own, so the system calls play one: the open of
// " lead.txt" finds no file, but the name's own attributes are a link's.
DWORD WINAPI dead_link_attributes(LPCWSTR name)
{
    if (fs::path(name).filename() == L" lead.txt")
        return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
    return ::GetFileAttributesW(name);
}

// The trimmed name is tried only when the look at the name as given finds
// nothing there either; a look that fails proves nothing.
class Win32NameAsGiven : public testing::Test {
protected:
    CWinApp m_app { nullptr };
    TempDir m_dir;
};

TEST_F(Win32NameAsGiven, IsTrimmedOnlyWhereNothingHasIt)
{
    Bytes const data = record(0xC1) + record('b');
    enum class Look { dead_link, failing, nothing_there };
    for (Look const look : { Look::dead_link, Look::failing, Look::nothing_there }) {
        SCOPED_TRACE(look == Look::dead_link ? "a link that leads nowhere"
                : look == Look::failing      ? "a look that fails"
                                             : "nothing there");
        write_file("lead.txt", data);
        RunResult result;
        {
            std::optional<SwappedCall<DWORD(WINAPI*)(LPCWSTR)>> link;
            std::optional<FailingCall> guard;
            if (look == Look::dead_link)
                link.emplace(&Syscalls::GetFileAttributesW, dead_link_attributes);
            if (look == Look::failing)
                guard.emplace(&Syscalls::GetFileAttributesW, 1, ERROR_ACCESS_DENIED);
            result = run_in_process({ " lead.txt" });
            if (guard) {
                EXPECT_TRUE(guard->fired());
            }
        }
        bool const trimmed = look == Look::nothing_there;
        EXPECT_EQ(result.status, trimmed ? 0 : 1);
        EXPECT_EQ(read_file("lead.txt"), trimmed ? model_run(data).data : data);
    }
}

// A log refused after the open that made it is deleted through the handle
// that made it, so a run without a log leaves no log file; a log that was
// there before is left as it was.
class Win32RefusedLog : public testing::TestWithParam<Entry> {
protected:
    CWinApp m_app { nullptr };
    TempDir m_dir;
};

TEST_P(Win32RefusedLog, LeavesNoFileOfItsOwn)
{
    Bytes const data = record(0xC1) + record('b');
    for (bool const earlier : { false, true }) {
        SCOPED_TRACE(earlier ? "with an earlier log" : "without a log");
        write_file("data", data);
        fs::remove("Velmorane.Log");
        if (earlier)
            write_file("Velmorane.Log", earlier_log);
        RunResult result;
        {
            // The log is opened before the data file.
            FailingCall const guard(GetParam(), 1, ERROR_LOCK_VIOLATION);
            result = run_in_process({ "data" });
            EXPECT_TRUE(guard.fired());
            EXPECT_TRUE(guard.open_handles().empty());
        }
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file("data"), model_run(data).data);
        if (earlier) {
            EXPECT_EQ(read_file("Velmorane.Log"), earlier_log);
        } else {
            EXPECT_FALSE(fs::exists("Velmorane.Log"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, Win32RefusedLog,
    testing::Values(
        Entry::GetFileType, Entry::GetFileInformationByHandle, Entry::GetFinalPathNameByHandleW, Entry::SetEndOfFile),
    [](auto const& info) { return std::string(entry_name(info.param)); });

// Every call of an open failing in turn: the open fails with that call's
// error, closes what it opened and leaves the file as it was.
TEST(Win32Open, EveryFailingCallLeavesNoHandleOpenAndTheFileAsItWas)
{
    for (unsigned const flags : { unsigned(CFile::modeReadWrite), log_mode }) {
        for (int call = 1;; ++call) {
            TempDir dir;
            write_file("file", earlier_log);
            CFile file;
            CFileException error(CFileException::none, 0);
            FailingCall const guard(any_call, call, ERROR_LOCK_VIOLATION);
            bool const opened = file.Open("file", flags, &error);
            if (!guard.fired()) {
                EXPECT_TRUE(opened);
                EXPECT_GT(call, 4) << "the calls of an open";
                break;
            }
            SCOPED_TRACE(testing::Message()
                << "flags " << flags << ", failing " << entry_name(guard.calls().at(std::size_t(call) - 1).entry));
            EXPECT_FALSE(opened);
            EXPECT_EQ(error.m_lOsError, ERROR_LOCK_VIOLATION);
            EXPECT_EQ(error.m_cause, CFileException::lockViolation);
            EXPECT_TRUE(guard.open_handles().empty());
            EXPECT_EQ(read_file("file"), earlier_log);
        }
    }
}

// Text written through a WriteFile that fails once, after moving some bytes.
struct TextFaultCase {
    char const* name;
    Fault fault;
};

TextFaultCase const text_fault_cases[] = {
    { "NothingWritten", { ERROR_DISK_FULL, std::nullopt } },
    { "CutBetweenCrAndLf", FailingCall::partial(ERROR_DISK_FULL, 2) },
    { "CutAfterALineEnding", FailingCall::partial(ERROR_DISK_FULL, 3) },
    { "CutInsideALine", FailingCall::partial(ERROR_DISK_FULL, 4) },
    { "CutAfterTheSecondCr", FailingCall::partial(ERROR_DISK_FULL, 5) },
    { "ShortButSucceeding", FailingCall::short_transfer },
};

void PrintTo(TextFaultCase const& row, std::ostream* out) { *out << row.name; }

class Win32Text : public testing::TestWithParam<TextFaultCase> {};

TEST_P(Win32Text, AWriteOutAfterAFailedOneStoresEachByteOnce)
{
    TempDir dir;
    CStdioFile log;
    ASSERT_TRUE(log.Open("log", log_mode));
    log.WriteString("A\nB\nC");
    bool failed = false;
    {
        FailingCall const guard(&Syscalls::WriteFile, 1, GetParam().fault);
        try {
            log.Close();
        } catch (CFileException* e) {
            failed = true;
            EXPECT_EQ(e->m_lOsError, ERROR_DISK_FULL);
            EXPECT_EQ(e->m_cause, CFileException::diskFull);
            e->Delete();
        }
        EXPECT_TRUE(guard.fired());
    }
    if (failed) {
        log.WriteString("\n");
        log.Close();
    }
    EXPECT_EQ(show(read_file("log")), show(bytes(failed ? "A\r\nB\r\nC\r\n" : "A\r\nB\r\nC")));
}

INSTANTIATE_TEST_SUITE_P(Faults, Win32Text, testing::ValuesIn(text_fault_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Win32Text, EveryCutOfALongTextLosesAndRepeatsNothing)
{
    std::string text;
    for (int line = 0; line < 3000; ++line)
        text += std::to_string(line) + (line % 3 == 0 ? "\n\n" : "x\n");
    for (DWORD const moved : { 0u, 1u, 4095u, 4096u, 4097u, 70001u }) {
        TempDir dir;
        CStdioFile log;
        ASSERT_TRUE(log.Open("log", log_mode));
        {
            FailingCall const guard(&Syscalls::WriteFile, 2, FailingCall::partial(ERROR_DISK_FULL, moved));
            log.WriteString(text.c_str());
            try {
                log.Close();
            } catch (CFileException* e) {
                e->Delete();
            }
            EXPECT_TRUE(guard.fired()) << moved;
        }
        log.Close();
        EXPECT_TRUE(read_file("log") == with_crlf(bytes(text))) << "cut after " << moved << " bytes";
    }
}

// Reads and writes whose range reaches 2^63 or past, where OVERLAPPED would
// take the offset for a command, never reach the system.
TEST(Win32Offsets, FromTwoToTheSixtyThirdOnAreRefused)
{
    TempDir dir;
    write_file("data", bytes("0123456789"));
    platform::os::Handle handle {};
    ASSERT_TRUE(platform::os::open_existing("data", handle).ok);
    constexpr std::uint64_t top = std::uint64_t { 1 } << 63;
    char buffer[4] = { 'w', 'x', 'y', 'z' };
    {
        CallLog const calls;
        for (std::uint64_t const offset : { top, top + 1, ~std::uint64_t { 0 }, ~std::uint64_t { 1 }, top - 2 }) {
            std::size_t got = 0;
            EXPECT_FALSE(platform::os::write_at(handle, offset, buffer, sizeof buffer).ok) << offset;
            EXPECT_FALSE(platform::os::read_at(handle, offset, buffer, sizeof buffer, got).ok) << offset;
        }
        EXPECT_TRUE(calls.calls().empty());
    }
    platform::os::close(handle);

    CFile file;
    ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
    file.Seek(std::numeric_limits<std::int64_t>::max() - 1, CFile::begin);
    EXPECT_EQ(thrown_exception([&] { file.Write(buffer, sizeof buffer); }).cause, CFileException::badSeek);
    file.Close();
    EXPECT_EQ(read_file("data"), bytes("0123456789"));
}

TEST(Win32Offsets, ReachTheFileAtFourGiBAndARecord)
{
    TempDir dir;
    constexpr std::uint64_t at = (std::uint64_t { 1 } << 32) + 128;
    {
        // Sparse wherever the file system allows it: nothing but the end is set.
        HANDLE const big = CreateFileA("big", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(big, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(at + 256);
        ASSERT_TRUE(SetFilePointerEx(big, end, nullptr, FILE_BEGIN) && SetEndOfFile(big));
        CloseHandle(big);
    }
    Bytes const dirty = record(0xC1);
    {
        CFile file;
        ASSERT_TRUE(file.Open("big", CFile::modeReadWrite));
        CallLog const calls;
        file.Seek(static_cast<std::int64_t>(at), CFile::begin);
        std::uint8_t read_back[128] {};
        ASSERT_EQ(file.Read(read_back, 128), 128u);
        EXPECT_TRUE(Bytes(read_back, read_back + 128) == Bytes(128, 0));
        file.Seek(static_cast<std::int64_t>(at), CFile::begin);
        file.Write(dirty.data(), 128);
        file.Close();
        std::vector<std::uint64_t> written;
        for (Call const& call : calls.calls()) {
            if (call.offset) {
                EXPECT_GE(*call.offset, std::uint64_t { 1 } << 32) << entry_name(call.entry) << " below 4 GiB";
            }
            if (call.entry == Entry::WriteFile)
                written.push_back(call.offset.value_or(0));
        }
        EXPECT_EQ(written, std::vector<std::uint64_t> { at }) << "written back where it was read";
    }
    std::ifstream in("big", std::ios::binary);
    Bytes low(256);
    in.read(reinterpret_cast<char*>(low.data()), 256);
    EXPECT_TRUE(low == Bytes(256, 0)) << "nothing written at the offset's low 32 bits";
    in.seekg(static_cast<std::streamoff>(at));
    Bytes high(128);
    in.read(reinterpret_cast<char*>(high.data()), 128);
    EXPECT_TRUE(high == dirty);
}

// What a failed call's error number makes of the exception.
struct CauseCase {
    char const* name;
    DWORD error;
    int cause;
};

CauseCase const cause_cases[] = {
    { "DiskFull", ERROR_DISK_FULL, CFileException::diskFull },
    { "HandleDiskFull", ERROR_HANDLE_DISK_FULL, CFileException::diskFull },
    { "Crc", ERROR_CRC, CFileException::hardIO },
    { "LockViolation", ERROR_LOCK_VIOLATION, CFileException::lockViolation },
    { "AccessDenied", ERROR_ACCESS_DENIED, CFileException::accessDenied },
    { "InvalidHandle", ERROR_INVALID_HANDLE, CFileException::invalidFile },
    { "NetworkNameDeleted", ERROR_NETNAME_DELETED, CFileException::generic },
};

void PrintTo(CauseCase const& row, std::ostream* out) { *out << row.name; }

class Win32FailedWrite : public testing::TestWithParam<CauseCase> {};

TEST_P(Win32FailedWrite, ThrowsTheErrorAndACauseThatFitsIt)
{
    TempDir dir;
    write_file("data", bytes("abc"));
    FailingCall const guard(&Syscalls::WriteFile, 1, GetParam().error);
    CFile file;
    ASSERT_TRUE(file.Open("data", CFile::modeReadWrite));
    EXPECT_EQ(thrown_exception([&] { file.Write("xyz", 3); }),
        (Thrown { static_cast<long>(GetParam().error), GetParam().cause }));
    file.Abort();
    EXPECT_TRUE(guard.open_handles().empty());
    EXPECT_EQ(read_file("data"), bytes("abc"));
}

INSTANTIATE_TEST_SUITE_P(Errors, Win32FailedWrite, testing::ValuesIn(cause_cases),
    [](auto const& info) { return std::string(info.param.name); });

// A log as the model writes it: line feeds alone, and a line ending cut
// after its CR as no line ending yet.
Bytes without_crlf(Bytes const& stored)
{
    Bytes text;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != '\r' || (i + 1 < stored.size() && stored[i + 1] != '\n'))
            text.push_back(stored[i]);
    }
    return text;
}

struct RunFaultCase {
    char const* name;
    Fault fault;
    FailingCall::Repeat repeat;
};

RunFaultCase const run_fault_cases[] = {
    { "DiskFull", { ERROR_DISK_FULL, std::nullopt }, FailingCall::once },
    { "AccessDeniedFromThenOn", { ERROR_ACCESS_DENIED, std::nullopt }, FailingCall::from_then_on },
    { "ShortTransfer", FailingCall::short_transfer, FailingCall::once },
    { "FailingAfterOneByte", FailingCall::partial(ERROR_DISK_FULL, 1), FailingCall::once },
    { "FailingAfterHalfARecord", FailingCall::partial(ERROR_CRC, 64), FailingCall::once },
};

void PrintTo(RunFaultCase const& row, std::ostream* out) { *out << row.name; }

class Win32Run : public testing::TestWithParam<RunFaultCase> {
protected:
    Outcome run()
    {
        write_file("data", m_original);
        write_file("Velmorane.Log", earlier_log);
        RunResult const result = run_in_process({ "data" });
        EXPECT_EQ(result.out, "Hello from MFC!\n");
        Outcome outcome { result.status, read_file("data"), std::nullopt };
        if (fs::exists("Velmorane.Log"))
            outcome.log = without_crlf(read_file("Velmorane.Log"));
        return outcome;
    }

    CWinApp m_app { nullptr };
    TempDir m_dir;
    Bytes const m_original
        = record(0xC1) + record('b') + record(0xE3, { { 5, 0x8A } }) + record(0x9A) + record(0x1A) + repeat(0xFF, 3);
};

// Where the data file's open begins and ends in a run without failures: from
// the resolving of its name to its first read.
struct DataOpen {
    std::size_t begins { 0 };
    std::size_t ends { 0 };
    HANDLE handle { INVALID_HANDLE_VALUE };
};

DataOpen data_open_of(std::vector<Call> const& calls)
{
    DataOpen open;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Call const& call = calls[i];
        if (call.entry == Entry::GetFullPathNameW && call.path == L"data")
            open.begins = i;
        else if (call.entry == Entry::CreateFileW && open.begins > 0 && open.handle == INVALID_HANDLE_VALUE)
            open.handle = call.handle;
        else if (call.entry == Entry::ReadFile && call.handle == open.handle && open.ends == 0)
            open.ends = i;
    }
    return open;
}

// Every call of a whole run failing in turn: every byte stays its old value
// or that value cleaned, the log is well formed, no handle stays open, and a
// failure once the data file is open is told by the exit status.
TEST_P(Win32Run, EveryCallFailingInTurnKeepsEveryByteAndNoHandle)
{
    ModelRun const model = model_run(m_original);
    std::vector<Call> run_calls;
    {
        CallLog const log;
        Outcome const outcome = run();
        run_calls = log.calls();
        ASSERT_EQ(outcome.status, 0);
        ASSERT_EQ(show(outcome.data), show(model.data));
        ASSERT_EQ(show(outcome.log.value_or(Bytes {})), show(model.log()));
    }
    std::size_t const calls = run_calls.size();
    DataOpen const data_open = data_open_of(run_calls);
    ASSERT_LT(data_open.begins, data_open.ends);
    for (std::size_t index = 0; index < calls; ++index) {
        Outcome outcome;
        std::optional<Call> failed;
        {
            FailingCall const guard(any_call, static_cast<int>(index + 1), GetParam().fault, GetParam().repeat);
            outcome = run();
            EXPECT_TRUE(guard.open_handles().empty()) << "call " << index + 1 << " left a handle open";
            if (guard.fired())
                failed = guard.calls().at(index);
        }
        if (!failed)
            continue;
        SCOPED_TRACE(testing::Message() << "call " << index + 1 << " of " << calls << " (" << entry_name(failed->entry)
                                        << ") fails");
        // A write-back that fails part-way leaves its record incomplete: the
        // bytes it moved are cleaned, and the rest must hold the promise.
        if (failed->entry == Entry::WriteFile && failed->offset && GetParam().fault.moved) {
            std::size_t const at = static_cast<std::size_t>(*failed->offset);
            std::size_t const moved = std::min<std::size_t>(*GetParam().fault.moved, failed->size);
            for (std::size_t i = at; i < at + moved; ++i) {
                EXPECT_EQ(outcome.data[i], model.data[i]) << "byte " << i;
                outcome.data[i] = m_original[i];
            }
        }
        if (GetParam().fault.error == 0) {
            // Finished by the class library: nothing shows.
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(show(outcome.data), show(model.data));
            EXPECT_EQ(show(outcome.log.value_or(Bytes {})), show(model.log()));
            continue;
        }
        // A failed log open only means a run without a log, and a block read
        // ahead that fails once is retried record by record; any other
        // failure once the data file is open is the run's.
        bool const once = GetParam().repeat == FailingCall::once;
        bool const before_data_open = index < data_open.begins;
        bool const data_unopened = (index >= data_open.begins && index < data_open.ends) || (!once && before_data_open);
        Call const& call = run_calls[index];
        bool const read_ahead = call.entry == Entry::ReadFile && call.handle == data_open.handle && call.size > 128;
        EXPECT_EQ(outcome.status, data_unopened ? 1 : once && (before_data_open || read_ahead) ? 0 : 3);
        // A log cut by a failure of its last write-out is the start of the
        // whole log.
        Bytes const whole = model.log();
        bool const cut_log = outcome.status == 3 && outcome.data == model.data && outcome.log
            && outcome.log->size() < whole.size()
            && std::equal(outcome.log->begin(), outcome.log->end(), whole.begin());
        if (!cut_log) {
            EXPECT_EQ(broken_promise(m_original, earlier_log, outcome), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Win32Run, testing::ValuesIn(run_fault_cases),
    [](auto const& info) { return std::string(info.param.name); });

// A file failing at one byte, through ReadFile and WriteFile as through pread
// and pwrite: the run ends exactly as the one-record-at-a-time loop ends, and
// its own failing reads of the bad place are at most two.
class Win32PositionFault : public testing::TestWithParam<PositionCase> {
protected:
    CWinApp m_app { nullptr };
    TempDir m_dir;
};

TEST_P(Win32PositionFault, EndsTheRunAsTheRecordByRecordLoopDoes)
{
    Bytes const original = GetParam().data();
    for (auto const calls : { FaultAt::reads, FaultAt::writes }) {
        for (auto const style :
            { FailingRange::moves_nothing, FailingRange::moves_up_to_the_page, FailingRange::moves_up_to_the_byte }) {
            for (auto const lasting : { FailingRange::lasts, FailingRange::passes }) {
                for (DWORD const error : { DWORD { ERROR_CRC }, DWORD { ERROR_DISK_FULL } }) {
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
                        << (lasting == FailingRange::lasts ? "" : ", once") << ", with error " << error);
                    fs::remove("Velmorane.Log");
                    fs::remove("data");
                    write_file("data", original);
                    RunResult result;
                    int failures = 0;
                    {
                        std::optional<FailingRange> guard;
                        if (calls == FaultAt::reads)
                            guard.emplace("data", &Syscalls::ReadFile, GetParam().at, error, style, lasting);
                        else
                            guard.emplace("data", &Syscalls::WriteFile, GetParam().at, error, style);
                        result = run_in_process({ "data" });
                        EXPECT_TRUE(guard->open_handles().empty());
                        failures = guard->failures();
                    }
                    ModelRun const model = lasting == FailingRange::lasts
                        ? model_run(original, FaultAt { calls, GetParam().at })
                        : model_run(original);
                    EXPECT_EQ(result.status, model.failed ? 3 : 0);
                    EXPECT_EQ(result.out, "Hello from MFC!\n");
                    EXPECT_TRUE(read_file("data") == model.data)
                        << "records treated: " << records_treated(model, read_file("data"));
                    EXPECT_EQ(show(read_file("Velmorane.Log")), show(stored_as_text(model.log())));
                    if (calls == FaultAt::reads) {
                        EXPECT_EQ(failures, model.failed ? 2 : 1) << "reads that failed";
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, Win32PositionFault, testing::ValuesIn(position_cases),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
