// Faults in the Win32 backend's system calls, as failing_call.h has them for
// POSIX. A guard swaps every entry of the backend's table for a fake that
// notes the call and, on the chosen call, fails it; its destructor puts the
// real calls back. One guard at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/syscalls.h"

namespace support {

using platform::os::Syscalls;

// The entries of the table.
enum class Entry {
    GetFullPathNameW,
    GetFileAttributesW,
    CreateFileW,
    ReadFile,
    WriteFile,
    GetFileType,
    GetFileInformationByHandle,
    GetFileInformationByHandleEx,
    GetFinalPathNameByHandleW,
    SetFilePointerEx,
    SetEndOfFile,
    SetFileInformationByHandle,
    CloseHandle,
};

char const* entry_name(Entry entry);

inline void PrintTo(Entry entry, std::ostream* out) { *out << entry_name(entry); }

// Whether the entry moves bytes, and so can be cut short.
bool transfers(Entry entry);

// One call through the table, as the fake saw it.
struct Call {
    Entry entry;
    HANDLE handle;  // the handle it works on; for CreateFileW, the one it returned
    std::wstring path;  // GetFullPathNameW, GetFileAttributesW and CreateFileW only, exactly as they were given it
    std::optional<std::uint64_t> offset;  // ReadFile and WriteFile at an offset only
    DWORD size;  // the bytes ReadFile or WriteFile was asked to move
    bool failed;  // the guard made it fail; one that it only shortened succeeded
};

// Calls of one entry on the file opened by path that reach byte `at`.
struct RangeFault {
    std::wstring path;  // as CreateFileW is given it: resolved against the current directory
    Entry entry;  // ReadFile or WriteFile
    std::uint64_t at;
    std::uint64_t stop;  // a call from before it moves the bytes up to it and succeeds; the call for the rest fails
    bool fails_once;  // only the first call that reaches `at` fails
};

// Which entry a member of the table is.
Entry entry_at(std::size_t offset_in_table);
template <class Function> Entry entry_of(Function Syscalls::*member)
{
    auto const& table = platform::os::g_syscalls;
    return entry_at(static_cast<std::size_t>(
        reinterpret_cast<char const*>(&(table.*member)) - reinterpret_cast<char const*>(&table)));
}

// What a call that the guard acts on does instead.
struct Fault {
    DWORD error { 0 };  // GetLastError() of the failed call; 0 for a short transfer that succeeds
    // For ReadFile and WriteFile: how many bytes the call moves, and reports,
    // before it fails or returns; at most what it was asked for.
    std::optional<DWORD> moved;
};

// Notes every call through the table while it lives.
class CallLog {
public:
    CallLog();
    ~CallLog();
    CallLog(CallLog const&) = delete;
    CallLog& operator=(CallLog const&) = delete;

    std::vector<Call> const& calls() const;

    // Whether the guard acted on some call.
    bool fired() const;

    // The handles that CreateFileW returned while the guard lived and that no
    // CloseHandle has closed.
    std::set<HANDLE> const& open_handles() const;

protected:
    // What the guard does to the on_call-th call (counted from 1) of entry, or
    // of any entry when there is none; nothing when on_call is 0.
    struct Plan {
        std::optional<Entry> entry;
        int on_call { 0 };
        Fault fault;
        bool every_later_call { false };
        std::optional<RangeFault> range;  // instead of on_call: fails by where the call reaches
    };
    explicit CallLog(Plan plan);
};

struct AnyCall {};
inline constexpr AnyCall any_call {};

// Fails the on_call-th call (counted from 1) of one entry, or of the table
// whatever the entry. A failed CloseHandle still closes the real handle.
//
//     FailingCall guard(&Syscalls::WriteFile, /* on_call */ 2, ERROR_DISK_FULL);
class FailingCall : public CallLog {
public:
    enum Repeat { once, from_then_on };

    // A transfer that moves only half of what it was asked for and succeeds,
    // as an interrupted one does. A call of one byte, or of an entry that
    // moves no bytes, is left alone.
    static constexpr Fault short_transfer { 0, std::nullopt };

    // A transfer that moves and reports moved bytes, then fails with error.
    static Fault partial(DWORD error, DWORD moved) { return { error, moved }; }

    template <class Function>
    FailingCall(Function Syscalls::*member, int on_call, DWORD error, Repeat repeat = once)
        : CallLog(Plan { entry_of(member), on_call, { error, std::nullopt }, repeat == from_then_on, {} })
    {
    }
    template <class Function>
    FailingCall(Function Syscalls::*member, int on_call, Fault fault, Repeat repeat = once)
        : CallLog(Plan { entry_of(member), on_call, fault, repeat == from_then_on, {} })
    {
    }
    FailingCall(Entry entry, int on_call, DWORD error, Repeat repeat = once)
        : CallLog(Plan { entry, on_call, { error, std::nullopt }, repeat == from_then_on, {} })
    {
    }
    FailingCall(AnyCall, int on_call, DWORD error, Repeat repeat = once)
        : CallLog(Plan { std::nullopt, on_call, { error, std::nullopt }, repeat == from_then_on, {} })
    {
    }
    FailingCall(AnyCall, int on_call, Fault fault, Repeat repeat = once)
        : CallLog(Plan { std::nullopt, on_call, fault, repeat == from_then_on, {} })
    {
    }
};

// Fails every ReadFile, or every WriteFile, at an offset of the file opened
// by path whose range holds byte `at`, as a bad sector or a full volume does:
// either the call moves nothing, or it moves the bytes before the 4 KiB page
// that holds `at`, or those before `at` itself, and the call for the rest
// fails. A fault that doesn't last fails only the first such call, as a
// sector that reads on the drive's second try does.
//
//     FailingRange guard("data", &Syscalls::WriteFile, 65536, ERROR_DISK_FULL, FailingRange::moves_nothing);
class FailingRange : public CallLog {
public:
    enum Style { moves_nothing, moves_up_to_the_page, moves_up_to_the_byte };
    enum Lasting { lasts, passes };
    static constexpr std::uint64_t page_size = 4096;

    template <class Function>
    FailingRange(std::filesystem::path const& path, Function Syscalls::*member, std::uint64_t at, DWORD error,
        Style style, Lasting lasting = lasts)
        : CallLog(Plan { std::nullopt, 0, { error, std::nullopt }, false,
            RangeFault {
                std::filesystem::absolute(path).wstring(), entry_of(member), at, stop(at, style), lasting == passes } })
    {
    }

    // How many calls the guard failed.
    int failures() const;

private:
    static std::uint64_t stop(std::uint64_t at, Style style)
    {
        switch (style) {
        case moves_up_to_the_page: return at - at % page_size;
        case moves_up_to_the_byte: return at;
        case moves_nothing: break;
        }
        return 0;
    }
};

}  // namespace support
