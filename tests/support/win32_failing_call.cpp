/*
 * Swaps the entries of the platform's system call table g_syscalls for fakes that log each call
 * and may make it fail, so tests can fault the Windows backend at chosen points. A CallLog saves
 * the real table in one file-level State, installs the fakes and puts the real table back when
 * destroyed; only one may exist at a time. Each fake first asks decide, which records a Call and
 * chooses pass or fault. It chooses either by counting calls, optionally of one entry, or, under a
 * range plan, by whether a transfer on a file opened from a given path covers the failing byte. A
 * faulted call returns its failure value with the planned error as the last error, and a faulted
 * transfer may first move part of its bytes.
 */
#include "tests/support/win32_failing_call.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace support {

namespace {

using platform::os::g_syscalls;

struct State {
    // The table as it was before installing; every fake forwards to it for the real work, and the
    // destructor restores it.
    Syscalls real {};
    bool installed { false };
    // When set, only calls of this entry are counted toward on_call.
    std::optional<Entry> entry;
    // The number of the counted call that faults, from 1; 0 faults nothing by count.
    int on_call { 0 };
    // The error to report, where 0 lets the call succeed, and optionally how many bytes a faulted
    // transfer moves.
    Fault fault;
    // Fault every counted call from on_call on, not only that one.
    bool every_later_call { false };
    std::optional<RangeFault> range;
    // The range plan's error, kept apart because decide_by_range overwrites fault with error 0 for
    // a short transfer.
    DWORD range_error { 0 };
    // Calls that passed the entry filter so far.
    int counted { 0 };
    // Faulted calls that reported an error; short transfers that succeed are not counted.
    int failures { 0 };
    bool fired { false };
    std::vector<Call> calls;
    // Handles returned by CreateFileW that have not yet gone through CloseHandle.
    std::set<HANDLE> open_handles;
};

State s_state;

enum class Action { pass, fault };

// Whether handle was last returned by a CreateFileW of path.
bool opened_from(HANDLE handle, std::wstring const& path)
{
    // Walks backward so that a handle value reused by a later open is judged by its latest
    // CreateFileW.
    for (std::size_t i = s_state.calls.size(); i-- > 0;) {
        Call const& call = s_state.calls[i];
        if (call.entry == Entry::CreateFileW && call.handle == handle)
            return call.path == path;
    }
    // A handle not opened through the fake matches no path.
    return false;
}

// A range fault: a call reaching the failing byte fails, or moves only the
// bytes before the range's stop and succeeds.
Action decide_by_range(Entry entry, HANDLE handle, std::optional<std::uint64_t> offset, DWORD size)
{
    auto const& range = *s_state.range;
    // Faults only a call of the range's entry with an offset whose span [offset, offset + size)
    // holds the failing byte, on a handle opened from the path. Example: failing byte 4100, offset
    // 4096, size 4096 gives 4100 - 4096 = 4 < 4096, so it faults; offset 8192 passes.
    if (entry != range.entry || !offset || *offset > range.at || range.at - *offset >= size
        || !opened_from(handle, range.path))
        return Action::pass;
    // With fails_once, once one call has failed with the error, later calls over the byte pass.
    if (range.fails_once && s_state.failures > 0)
        return Action::pass;
    s_state.fired = true;
    // Clears any earlier count, so a failing call moves nothing in faulted_transfer.
    s_state.fault.moved = std::nullopt;
    // A stop past the call's start makes it a short transfer that succeeds: stop 4100 at offset
    // 4096 moves 4 bytes, so the caller's next call starts at the stop. Otherwise the call moves
    // nothing and fails with the plan's error.
    if (range.stop > *offset) {
        s_state.fault = { 0, static_cast<DWORD>(range.stop - *offset) };
    } else {
        s_state.fault.error = s_state.range_error;
        // The Call just pushed by decide is the one marked failed.
        s_state.calls.back().failed = true;
        ++s_state.failures;
    }
    return Action::fault;
}

// Notes the call and chooses what happens to it.
Action decide(Entry entry, HANDLE handle, wchar_t const* path, LPOVERLAPPED overlapped, DWORD size)
{
    std::optional<std::uint64_t> offset;
    // The offset comes only from an OVERLAPPED; a call without one has none and never meets a
    // range fault.
    if (overlapped != nullptr)
        offset = (std::uint64_t { overlapped->OffsetHigh } << 32) | overlapped->Offset;
    // Every call is logged before the choice, whether it then passes or faults; a null path is
    // logged as empty.
    s_state.calls.push_back({ entry, handle, path != nullptr ? path : L"", offset, size, false });
    if (s_state.range)
        return decide_by_range(entry, handle, offset, size);
    // Without a range plan, on_call 0 passes everything, and calls of other entries pass without
    // being counted.
    if (s_state.on_call == 0 || (s_state.entry && *s_state.entry != entry))
        return Action::pass;
    int const number = ++s_state.counted;
    // Example: on_call 3 faults only the third counted call; with every_later_call, the fourth,
    // fifth and later ones too.
    if (number != s_state.on_call && !(s_state.every_later_call && number > s_state.on_call))
        return Action::pass;
    // A call that succeeds all the same changes only a transfer, and one of a
    // byte can't be shortened.
    if (s_state.fault.error == 0 && (!transfers(entry) || (!s_state.fault.moved && size < 2)))
        return Action::pass;
    // Only calls that report an error are marked failed and counted as failures; short successes
    // only set fired.
    s_state.calls.back().failed = s_state.fault.error != 0;
    s_state.failures += s_state.fault.error != 0 ? 1 : 0;
    s_state.fired = true;
    return Action::fault;
}

// ReadFile or WriteFile, made by the real call, under the fault.
template <class Transfer> BOOL faulted_transfer(DWORD size, LPDWORD moved, Transfer transfer)
{
    // The bytes really moved: the planned count capped at size, else half of a transfer that
    // succeeds, else none. Example: size 100, no count and error 0 move 50 bytes and succeed.
    DWORD const part = s_state.fault.moved ? std::min(*s_state.fault.moved, size)
        : s_state.fault.error == 0         ? size / 2
                                           : 0;
    DWORD done = 0;
    // With nothing to move, the real call is skipped and done stays 0.
    BOOL const ok = part == 0 ? TRUE : transfer(part, &done);
    if (moved != nullptr)
        *moved = done;
    // A real failure of the partial call wins over the plan and keeps the real error.
    if (!ok)
        return FALSE;
    if (s_state.fault.error == 0)
        return TRUE;
    // The caller sees the bytes moved so far but FALSE with the planned error, as a transfer cut
    // short.
    SetLastError(s_state.fault.error);
    return FALSE;
}

// Sets the planned error as the last error and returns the entry's failure value.
template <class Result> Result failure(Result result)
{
    SetLastError(s_state.fault.error);
    return result;
}

DWORD WINAPI fake_get_full_path_name(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part)
{
    if (decide(Entry::GetFullPathNameW, nullptr, name, nullptr, 0) == Action::fault)
        return failure<DWORD>(0);
    return s_state.real.GetFullPathNameW(name, size, buffer, file_part);
}

DWORD WINAPI fake_get_file_attributes(LPCWSTR name)
{
    if (decide(Entry::GetFileAttributesW, nullptr, name, nullptr, 0) == Action::fault)
        return failure<DWORD>(INVALID_FILE_ATTRIBUTES);
    return s_state.real.GetFileAttributesW(name);
}

HANDLE WINAPI fake_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
    DWORD disposition, DWORD flags, HANDLE template_file)
{
    // Taken before decide pushes this call's record, so the handle can be written into it after
    // the real open.
    std::size_t const index = s_state.calls.size();
    if (decide(Entry::CreateFileW, nullptr, name, nullptr, 0) == Action::fault)
        return failure(INVALID_HANDLE_VALUE);
    HANDLE const handle = s_state.real.CreateFileW(name, access, share, security, disposition, flags, template_file);
    // The last error is saved across the set insertion and restored, so callers see the real
    // CreateFileW's error.
    DWORD const error = GetLastError();
    s_state.calls[index].handle = handle;
    if (handle != INVALID_HANDLE_VALUE)
        s_state.open_handles.insert(handle);
    SetLastError(error);
    return handle;
}

BOOL WINAPI fake_read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    if (decide(Entry::ReadFile, file, nullptr, overlapped, size) == Action::fault) {
        return faulted_transfer(size, got,
            [&](DWORD part, LPDWORD done) { return s_state.real.ReadFile(file, buffer, part, done, overlapped); });
    }
    return s_state.real.ReadFile(file, buffer, size, got, overlapped);
}

BOOL WINAPI fake_write_file(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (decide(Entry::WriteFile, file, nullptr, overlapped, size) == Action::fault) {
        return faulted_transfer(size, done, [&](DWORD part, LPDWORD written) {
            return s_state.real.WriteFile(file, buffer, part, written, overlapped);
        });
    }
    return s_state.real.WriteFile(file, buffer, size, done, overlapped);
}

DWORD WINAPI fake_get_file_type(HANDLE file)
{
    if (decide(Entry::GetFileType, file, nullptr, nullptr, 0) == Action::fault)
        return failure<DWORD>(FILE_TYPE_UNKNOWN);
    return s_state.real.GetFileType(file);
}

BOOL WINAPI fake_get_file_information(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (decide(Entry::GetFileInformationByHandle, file, nullptr, nullptr, 0) == Action::fault)
        return failure<BOOL>(FALSE);
    return s_state.real.GetFileInformationByHandle(file, info);
}

BOOL WINAPI fake_get_file_information_ex(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    if (decide(Entry::GetFileInformationByHandleEx, file, nullptr, nullptr, 0) == Action::fault)
        return failure<BOOL>(FALSE);
    return s_state.real.GetFileInformationByHandleEx(file, kind, info, size);
}

DWORD WINAPI fake_get_final_path_name(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags)
{
    if (decide(Entry::GetFinalPathNameByHandleW, file, nullptr, nullptr, 0) == Action::fault)
        return failure<DWORD>(0);
    return s_state.real.GetFinalPathNameByHandleW(file, buffer, size, flags);
}

BOOL WINAPI fake_set_file_pointer(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method)
{
    if (decide(Entry::SetFilePointerEx, file, nullptr, nullptr, 0) == Action::fault)
        return failure<BOOL>(FALSE);
    return s_state.real.SetFilePointerEx(file, distance, position, method);
}

BOOL WINAPI fake_set_end_of_file(HANDLE file)
{
    if (decide(Entry::SetEndOfFile, file, nullptr, nullptr, 0) == Action::fault)
        return failure<BOOL>(FALSE);
    return s_state.real.SetEndOfFile(file);
}

BOOL WINAPI fake_set_file_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    if (decide(Entry::SetFileInformationByHandle, file, nullptr, nullptr, 0) == Action::fault)
        return failure<BOOL>(FALSE);
    return s_state.real.SetFileInformationByHandle(file, kind, info, size);
}

BOOL WINAPI fake_close_handle(HANDLE handle)
{
    // The handle goes whatever CloseHandle reports, as with the real call.
    s_state.open_handles.erase(handle);
    // The real close runs even when faulted, so a faulted close still releases the handle; only
    // its result is replaced.
    bool const faulted = decide(Entry::CloseHandle, handle, nullptr, nullptr, 0) == Action::fault;
    BOOL const closed = s_state.real.CloseHandle(handle);
    return faulted ? failure<BOOL>(FALSE) : closed;
}

}  // namespace

char const* entry_name(Entry entry)
{
    switch (entry) {
    case Entry::GetFullPathNameW: return "GetFullPathNameW";
    case Entry::GetFileAttributesW: return "GetFileAttributesW";
    case Entry::CreateFileW: return "CreateFileW";
    case Entry::ReadFile: return "ReadFile";
    case Entry::WriteFile: return "WriteFile";
    case Entry::GetFileType: return "GetFileType";
    case Entry::GetFileInformationByHandle: return "GetFileInformationByHandle";
    case Entry::GetFileInformationByHandleEx: return "GetFileInformationByHandleEx";
    case Entry::GetFinalPathNameByHandleW: return "GetFinalPathNameByHandleW";
    case Entry::SetFilePointerEx: return "SetFilePointerEx";
    case Entry::SetEndOfFile: return "SetEndOfFile";
    case Entry::SetFileInformationByHandle: return "SetFileInformationByHandle";
    case Entry::CloseHandle: return "CloseHandle";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

bool transfers(Entry entry) { return entry == Entry::ReadFile || entry == Entry::WriteFile; }

// Maps the byte offset of a Syscalls member to its entry; any other offset throws.
Entry entry_at(std::size_t offset_in_table)
{
    switch (offset_in_table) {
    case offsetof(Syscalls, GetFullPathNameW): return Entry::GetFullPathNameW;
    case offsetof(Syscalls, GetFileAttributesW): return Entry::GetFileAttributesW;
    case offsetof(Syscalls, CreateFileW): return Entry::CreateFileW;
    case offsetof(Syscalls, ReadFile): return Entry::ReadFile;
    case offsetof(Syscalls, WriteFile): return Entry::WriteFile;
    case offsetof(Syscalls, GetFileType): return Entry::GetFileType;
    case offsetof(Syscalls, GetFileInformationByHandle): return Entry::GetFileInformationByHandle;
    case offsetof(Syscalls, GetFileInformationByHandleEx): return Entry::GetFileInformationByHandleEx;
    case offsetof(Syscalls, GetFinalPathNameByHandleW): return Entry::GetFinalPathNameByHandleW;
    case offsetof(Syscalls, SetFilePointerEx): return Entry::SetFilePointerEx;
    case offsetof(Syscalls, SetEndOfFile): return Entry::SetEndOfFile;
    case offsetof(Syscalls, SetFileInformationByHandle): return Entry::SetFileInformationByHandle;
    case offsetof(Syscalls, CloseHandle): return Entry::CloseHandle;
    default: throw std::logic_error("not an entry of the system call table");
    }
}

CallLog::CallLog()
    : CallLog(Plan {})
{
}

CallLog::CallLog(Plan plan)
{
    // The fakes share the single State, so a second guard would overwrite the saved real table.
    if (s_state.installed)
        throw std::logic_error("one system call guard at a time");
    // Starts from a fresh State so that no log, counter or handle carries over.
    s_state = State {};
    // Saved before g_syscalls is overwritten; this is what the fakes forward to.
    s_state.real = g_syscalls;
    s_state.installed = true;
    s_state.entry = plan.entry;
    s_state.on_call = plan.on_call;
    s_state.fault = plan.fault;
    s_state.every_later_call = plan.every_later_call;
    s_state.range = std::move(plan.range);
    s_state.range_error = plan.fault.error;
    // Each entry listed here is routed to its fake until the destructor restores the saved table.
    g_syscalls = Syscalls {
        .GetFullPathNameW = fake_get_full_path_name,
        .GetFileAttributesW = fake_get_file_attributes,
        .CreateFileW = fake_create_file,
        .ReadFile = fake_read_file,
        .WriteFile = fake_write_file,
        .GetFileType = fake_get_file_type,
        .GetFileInformationByHandle = fake_get_file_information,
        .GetFileInformationByHandleEx = fake_get_file_information_ex,
        .GetFinalPathNameByHandleW = fake_get_final_path_name,
        .SetFilePointerEx = fake_set_file_pointer,
        .SetEndOfFile = fake_set_end_of_file,
        .SetFileInformationByHandle = fake_set_file_information,
        .CloseHandle = fake_close_handle,
    };
}

CallLog::~CallLog()
{
    // Restores the real table before clearing State, which also lets a new CallLog be made.
    g_syscalls = s_state.real;
    s_state = State {};
}

// The reference points into the shared State, which is emptied when the log is destroyed.
std::vector<Call> const& CallLog::calls() const { return s_state.calls; }

bool CallLog::fired() const { return s_state.fired; }

// Read from the same shared State as the log, so it counts the failures that decide_by_range and
// decide reported.
int FailingRange::failures() const { return s_state.failures; }

// Handles opened through the fake and not yet closed, so a test can find those left open.
std::set<HANDLE> const& CallLog::open_handles() const { return s_state.open_handles; }

}  // namespace support
