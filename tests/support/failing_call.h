// Faults in the POSIX backend's system calls. A guard swaps every entry of the
// backend's table for a fake that notes the call and, on the chosen call,
// fails it; its destructor puts the real calls back. One guard at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/posix/syscalls.h"

namespace support {

using platform::os::Syscalls;

// The entries of the table; only Linux's has statx.
enum class Entry { open, pread, pwrite, write, fstat, flock, fcntl, ftruncate, close, stat, lstat, unlink, statx };

char const* entry_name(Entry entry);

// Whether the entry moves bytes, and so can be cut short.
bool transfers(Entry entry);

// One call through the table, as the fake saw it.
struct Call {
    Entry entry;
    int fd;  // the descriptor it works on; for open, the one it returned; for statx, its dirfd
    std::string path;  // stat, lstat, open, unlink and statx only
    off_t offset;  // pread and pwrite only
    std::size_t size;  // the bytes pread, pwrite or write was asked to move
    bool failed;  // the guard made it fail; one that it only shortened succeeded
};

// Calls of one entry on the file opened by path that reach byte `at`.
struct RangeFault {
    std::string path;
    Entry entry;  // pread or pwrite
    off_t at;
    off_t stop;  // a call from before it moves the bytes up to it, and the call for the rest fails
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

protected:
    // What the guard does to the on_call-th call (counted from 1) of entry, or
    // of any entry when there is none; nothing when on_call is 0.
    struct Plan {
        std::optional<Entry> entry;
        int on_call { 0 };
        int error { 0 };
        bool every_later_call { false };
        std::function<bool(std::vector<Call> const&)> hook_at;  // instead of a failure
        std::function<void()> hook;
        std::optional<RangeFault> range;  // instead of on_call: fails by where the call reaches
    };
    explicit CallLog(Plan plan);
};

struct AnyCall {};
inline constexpr AnyCall any_call {};

// Fails the on_call-th call (counted from 1) of one entry, or of the table
// whatever the entry, with error as errno. A faked close still closes the
// real descriptor.
//
//     FailingCall guard(&Syscalls::write, /* on_call */ 2, EIO);  // only the 2nd write fails
class FailingCall : public CallLog {
public:
    enum Repeat { once, from_then_on };

    // In place of an errno: the read or write moves only part of what it was
    // asked for, as an interrupted transfer does. A call of one byte, or of an
    // entry that moves no bytes, is left alone.
    static constexpr int short_transfer = -1;

    // In place of an errno: a write or pwrite moves nothing and reports no
    // error, as some FUSE and network file systems do. Other entries are
    // left alone.
    static constexpr int nothing_written = -2;

    template <class Function>
    FailingCall(Function Syscalls::*member, int on_call, int error, Repeat repeat = once)
        : CallLog(Plan { entry_of(member), on_call, error, repeat == from_then_on, {}, {}, {} })
    {
    }
    FailingCall(Entry entry, int on_call, int error, Repeat repeat = once)
        : CallLog(Plan { entry, on_call, error, repeat == from_then_on, {}, {}, {} })
    {
    }
    FailingCall(AnyCall, int on_call, int error, Repeat repeat = once)
        : CallLog(Plan { std::nullopt, on_call, error, repeat == from_then_on, {}, {}, {} })
    {
    }
};

// Fails every pread, or every pwrite, of the file opened by path whose range
// holds byte `at`, as a bad sector or a full volume does: either the call
// moves nothing, or it moves the bytes before the 4 KiB page that holds `at`,
// or those before `at` itself, and the call for the rest fails. A fault that
// doesn't last fails only the first such call, as a sector that reads on the
// drive's second try does.
//
//     FailingRange guard("data", &Syscalls::pwrite, 65536, ENOSPC, FailingRange::moves_nothing);
class FailingRange : public CallLog {
public:
    enum Style { moves_nothing, moves_up_to_the_page, moves_up_to_the_byte };
    enum Lasting { lasts, passes };
    static constexpr off_t page_size = 4096;

    template <class Function>
    FailingRange(
        std::string path, Function Syscalls::*member, off_t at, int error, Style style, Lasting lasting = lasts)
        : CallLog(Plan { std::nullopt, 0, error, false, {}, {},
            RangeFault { std::move(path), entry_of(member), at, stop(at, style), lasting == passes } })
    {
    }

    // How many calls the guard failed.
    int failures() const;

private:
    static off_t stop(off_t at, Style style)
    {
        switch (style) {
        case moves_up_to_the_page: return at - at % page_size;
        case moves_up_to_the_byte: return at;
        case moves_nothing: break;
        }
        return 0;
    }
};

// Runs hook just before the first call for which at, given every call so far
// with that one last, returns true; the call then goes on unchanged. A way to
// act while the tool stands at a known point of its run.
class CallHook : public CallLog {
public:
    using Point = std::function<bool(std::vector<Call> const& calls)>;

    CallHook(Point at, std::function<void()> hook)
        : CallLog(Plan { std::nullopt, 0, 0, false, std::move(at), std::move(hook), {} })
    {
    }

    // Fails the on_call-th call of entry as well, as FailingCall does, to
    // send the run down the path where the hook is to act.
    CallHook(Point at, std::function<void()> hook, Entry failing, int on_call, int error)
        : CallLog(Plan { failing, on_call, error, false, std::move(at), std::move(hook), {} })
    {
    }
};

// Puts a fake in place of one system call for the guard's life, beside or
// without a guard of the whole table.
template <typename Function> class SwappedCall {
public:
    SwappedCall(Function Syscalls::*entry, Function fake)
        : m_entry(entry)
        , m_previous(platform::os::g_syscalls.*entry)
    {
        platform::os::g_syscalls.*entry = fake;
    }
    ~SwappedCall() { platform::os::g_syscalls.*m_entry = m_previous; }
    SwappedCall(SwappedCall const&) = delete;
    SwappedCall& operator=(SwappedCall const&) = delete;

private:
    Function Syscalls::*m_entry;
    Function m_previous;
};

// Whether the last call closes what the last open of path returned.
bool closing(std::vector<Call> const& calls, std::string const& path);

// Whether the last call is one of entry on path: by name for stat, lstat,
// open and unlink, by the descriptor that the last open of path returned for
// the others.
bool calling(std::vector<Call> const& calls, Entry entry, std::string const& path);

}  // namespace support
