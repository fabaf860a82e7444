/*
 * Each fake in the table that a guard installs first notes its call through decide, which chooses
 * to pass, fail or shorten it. A range fault is checked first, then the hook, then the counted
 * call. A failed call sets errno and returns -1, a shortened one calls the real entry with fewer
 * bytes, and any other call goes straight through. All guards share the one file-scope State. The
 * constructor resets it and saves the real table, and the destructor restores that table.
 */
#include "tests/support/failing_call.h"

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace support {

namespace {

using platform::os::g_syscalls;

// Everything one guard was told and has noted; reset both when a guard is built and when it goes,
// so nothing carries from one test to the next.
struct State {
    Syscalls real {};
    bool installed { false };
    std::optional<Entry> entry;
    int on_call { 0 };
    int error { 0 };
    bool every_later_call { false };
    std::function<bool(std::vector<Call> const&)> hook_at;
    std::function<void()> hook;
    std::optional<RangeFault> range;
    // Counts only calls of the plan's entry, when one is given, so on_call numbers calls within
    // that entry.
    int counted { 0 };
    int failures { 0 };
    bool fired { false };
    std::vector<Call> calls;
};

// A single instance, because the table of fakes holds plain functions that can reach no guard
// object.
State s_state;

enum class Action { pass, fail, shorten };

// What the guard does to a call, and for a shortened one how much it moves.
struct Decision {
    Action action;
    std::size_t size { 0 };
};

// Whether fd was last returned by an open of path.
bool opened_from(int fd, std::string const& path)
{
    // Walks back so the newest open that returned fd decides, even if the descriptor number was
    // reused after a close; an fd opened before the guard gives false.
    for (std::size_t i = s_state.calls.size(); i-- > 0;) {
        Call const& call = s_state.calls[i];
        if (call.entry == Entry::open && call.fd == fd)
            return call.path == path;
    }
    return false;
}

// A range fault: a call reaching the failing byte fails, or moves only the
// bytes before the range's stop.
Decision decide_by_range(Entry entry, int fd, off_t offset, std::size_t size)
{
    auto const& range = *s_state.range;
    // A call reaches `at` when offset <= at < offset + size: a pwrite at 61440 of 8192 bytes
    // reaches 65536, since 65536 - 61440 = 4096 < 8192.
    if (entry != range.entry || offset > range.at || range.at - offset >= off_t(size) || !opened_from(fd, range.path))
        return { Action::pass };
    if (range.fails_once && s_state.failures > 0)
        return { Action::pass };
    s_state.fired = true;
    // With at 70000 moving up to the page, stop is 69632; a call at 65536 of 8192 bytes moves 4096
    // bytes, and the next call, at 69632, fails. A shortened call is neither marked failed nor
    // counted, so fails_once counts only real failures.
    if (range.stop > offset)
        return { Action::shorten, std::size_t(range.stop - offset) };
    s_state.calls.back().failed = true;
    ++s_state.failures;
    return { Action::fail };
}

// Notes the call and chooses what happens to it.
Decision decide(Entry entry, int fd, char const* path, off_t offset, std::size_t size)
{
    // Noted before deciding, so that hook_at sees this call last and the branches below can mark
    // calls.back().
    s_state.calls.push_back({ entry, fd, path != nullptr ? path : "", offset, size, false });
    if (s_state.range)
        return decide_by_range(entry, fd, offset, size);
    if (s_state.hook_at && s_state.hook_at(s_state.calls)) {
        // Calls the hook makes itself go by unhooked.
        s_state.hook_at = nullptr;
        s_state.fired = true;
        auto const hook = std::exchange(s_state.hook, nullptr);
        hook();
        return { Action::pass };
    }
    // on_call 0 counts nothing; calls of another entry are neither counted nor failed.
    if (s_state.on_call == 0 || (s_state.entry && *s_state.entry != entry))
        return { Action::pass };
    int const number = ++s_state.counted;
    // Once: only call number on_call. From then on: that call and every later one of the entry.
    if (number != s_state.on_call && !(s_state.every_later_call && number > s_state.on_call))
        return { Action::pass };
    // The write reports 0 bytes and no error, yet the call is marked failed, because the guard
    // caused the write to move nothing.
    if (s_state.error == FailingCall::nothing_written) {
        if (entry != Entry::pwrite && entry != Entry::write)
            return { Action::pass };
        s_state.calls.back().failed = true;
        s_state.fired = true;
        return { Action::shorten, 0 };
    }
    if (s_state.error == FailingCall::short_transfer) {
        // Half the bytes: 10 asked gives 5. A call of 1 byte would give 0, which looks like
        // nothing_written, so it passes.
        if (!transfers(entry) || size < 2)
            return { Action::pass };
        s_state.fired = true;
        return { Action::shorten, size / 2 };
    }
    s_state.calls.back().failed = true;
    ++s_state.failures;
    s_state.fired = true;
    return { Action::fail };
}

template <class Result> Result failure()
{
    // Only reached with a real errno, because both negative markers return before Action::fail.
    errno = s_state.error;
    return Result(-1);
}

int fake_stat(char const* path, struct stat* info)
{
    if (decide(Entry::stat, -1, path, 0, 0).action == Action::fail)
        return failure<int>();
    return s_state.real.stat(path, info);
}

int fake_lstat(char const* path, struct stat* info)
{
    if (decide(Entry::lstat, -1, path, 0, 0).action == Action::fail)
        return failure<int>();
    return s_state.real.lstat(path, info);
}

int fake_open(char const* path, int flags, mode_t mode)
{
    // The index is saved because a hook running inside decide appends its own calls, so
    // calls.back() may no longer be this open. errno is restored after the fd is noted, so the
    // caller sees open's own errno.
    std::size_t const index = s_state.calls.size();
    if (decide(Entry::open, -1, path, 0, 0).action == Action::fail)
        return failure<int>();
    int const fd = s_state.real.open(path, flags, mode);
    int const error = errno;
    s_state.calls[index].fd = fd;
    errno = error;
    return fd;
}

ssize_t fake_pread(int fd, void* buffer, size_t size, off_t offset)
{
    Decision const decision = decide(Entry::pread, fd, nullptr, offset, size);
    switch (decision.action) {
    case Action::fail: return failure<ssize_t>();
    // The real call moves only decision.size bytes, and its result is what the caller sees.
    case Action::shorten: return s_state.real.pread(fd, buffer, decision.size, offset);
    case Action::pass: break;
    }
    return s_state.real.pread(fd, buffer, size, offset);
}

ssize_t fake_pwrite(int fd, void const* buffer, size_t size, off_t offset)
{
    Decision const decision = decide(Entry::pwrite, fd, nullptr, offset, size);
    switch (decision.action) {
    case Action::fail: return failure<ssize_t>();
    case Action::shorten: return s_state.real.pwrite(fd, buffer, decision.size, offset);
    case Action::pass: break;
    }
    return s_state.real.pwrite(fd, buffer, size, offset);
}

ssize_t fake_write(int fd, void const* buffer, size_t size)
{
    Decision const decision = decide(Entry::write, fd, nullptr, 0, size);
    switch (decision.action) {
    case Action::fail: return failure<ssize_t>();
    case Action::shorten: return s_state.real.write(fd, buffer, decision.size);
    case Action::pass: break;
    }
    return s_state.real.write(fd, buffer, size);
}

int fake_fstat(int fd, struct stat* info)
{
    if (decide(Entry::fstat, fd, nullptr, 0, 0).action == Action::fail)
        return failure<int>();
    return s_state.real.fstat(fd, info);
}

int fake_flock(int fd, int operation)
{
    if (decide(Entry::flock, fd, nullptr, 0, 0).action == Action::fail)
        return failure<int>();
    return s_state.real.flock(fd, operation);
}

int fake_fcntl(int fd, int command, struct flock* lock)
{
    if (decide(Entry::fcntl, fd, nullptr, 0, 0).action == Action::fail)
        return failure<int>();
    return s_state.real.fcntl(fd, command, lock);
}

int fake_ftruncate(int fd, off_t length)
{
    if (decide(Entry::ftruncate, fd, nullptr, 0, 0).action == Action::fail)
        return failure<int>();
    return s_state.real.ftruncate(fd, length);
}

int fake_close(int fd)
{
    // The descriptor goes whatever close reports, as with the real call.
    if (decide(Entry::close, fd, nullptr, 0, 0).action == Action::fail) {
        // The real descriptor is closed before the failure is reported, so it is not left open.
        s_state.real.close(fd);
        return failure<int>();
    }
    return s_state.real.close(fd);
}

int fake_unlink(char const* path)
{
    if (decide(Entry::unlink, -1, path, 0, 0).action == Action::fail)
        return failure<int>();
    return s_state.real.unlink(path);
}

#if defined(__linux__)
int fake_statx(int dirfd, char const* path, int flags, unsigned mask, struct statx* info)
{
    if (decide(Entry::statx, dirfd, path, 0, 0).action == Action::fail)
        return failure<int>();
    return s_state.real.statx(dirfd, path, flags, mask, info);
}
#endif

// The table that a guard puts in place of the real calls.
Syscalls const s_fakes = {
    .stat = fake_stat,
    .lstat = fake_lstat,
    .open = fake_open,
    .pread = fake_pread,
    .pwrite = fake_pwrite,
    .write = fake_write,
    .fstat = fake_fstat,
    .flock = fake_flock,
    .fcntl = fake_fcntl,
    .ftruncate = fake_ftruncate,
    .close = fake_close,
    .unlink = fake_unlink,
#if defined(__linux__)
    .statx = fake_statx,
#endif
};

}  // namespace

char const* entry_name(Entry entry)
{
    switch (entry) {
    case Entry::stat: return "stat";
    case Entry::lstat: return "lstat";
    case Entry::open: return "open";
    case Entry::pread: return "pread";
    case Entry::pwrite: return "pwrite";
    case Entry::write: return "write";
    case Entry::fstat: return "fstat";
    case Entry::flock: return "flock";
    case Entry::fcntl: return "fcntl";
    case Entry::ftruncate: return "ftruncate";
    case Entry::close: return "close";
    case Entry::unlink: return "unlink";
    case Entry::statx: return "statx";
    }
    return "?";
}

bool transfers(Entry entry) { return entry == Entry::pread || entry == Entry::pwrite || entry == Entry::write; }

// entry_of gives a member's byte offset in the table; this matches it against each member's
// offsetof. An offset that matches no entry is a logic error.
Entry entry_at(std::size_t offset_in_table)
{
    switch (offset_in_table) {
    case offsetof(Syscalls, stat): return Entry::stat;
    case offsetof(Syscalls, lstat): return Entry::lstat;
    case offsetof(Syscalls, open): return Entry::open;
    case offsetof(Syscalls, pread): return Entry::pread;
    case offsetof(Syscalls, pwrite): return Entry::pwrite;
    case offsetof(Syscalls, write): return Entry::write;
    case offsetof(Syscalls, fstat): return Entry::fstat;
    case offsetof(Syscalls, flock): return Entry::flock;
    case offsetof(Syscalls, fcntl): return Entry::fcntl;
    case offsetof(Syscalls, ftruncate): return Entry::ftruncate;
    case offsetof(Syscalls, close): return Entry::close;
    case offsetof(Syscalls, unlink): return Entry::unlink;
#if defined(__linux__)
    case offsetof(Syscalls, statx): return Entry::statx;
#endif
    default: throw std::logic_error("not an entry of the system call table");
    }
}

bool closing(std::vector<Call> const& calls, std::string const& path) { return calling(calls, Entry::close, path); }

// Path entries compare the last call's name. Descriptor entries look back, from the call before
// the last, for the newest open of path and compare its fd; if path was never opened, the answer
// is false.
bool calling(std::vector<Call> const& calls, Entry entry, std::string const& path)
{
    if (calls.empty() || calls.back().entry != entry)
        return false;
    if (entry == Entry::stat || entry == Entry::lstat || entry == Entry::open || entry == Entry::unlink)
        return calls.back().path == path;
    for (auto call = calls.rbegin() + 1; call != calls.rend(); ++call) {
        if (call->entry == Entry::open && call->path == path)
            return call->fd == calls.back().fd;
    }
    return false;
}

CallLog::CallLog()
    : CallLog(Plan {})
{
}

CallLog::CallLog(Plan plan)
{
    // A second guard would save the first guard's fakes as the real table, so the first destructor
    // would leave fakes in place.
    if (s_state.installed)
        throw std::logic_error("one system call guard at a time");
    s_state = State {};
    // Whatever is in the table now, including an earlier SwappedCall, is what the destructor puts
    // back.
    s_state.real = g_syscalls;
    s_state.installed = true;
    s_state.entry = plan.entry;
    s_state.on_call = plan.on_call;
    s_state.error = plan.error;
    s_state.every_later_call = plan.every_later_call;
    s_state.hook_at = std::move(plan.hook_at);
    s_state.hook = std::move(plan.hook);
    s_state.range = std::move(plan.range);
    // The fakes go in only after the state is complete, because any call from here on goes through
    // decide.
    g_syscalls = s_fakes;
}

CallLog::~CallLog()
{
    // The real calls go back first; the state reset after them clears installed, so a new guard
    // may follow.
    g_syscalls = s_state.real;
    s_state = State {};
}

std::vector<Call> const& CallLog::calls() const { return s_state.calls; }

bool CallLog::fired() const { return s_state.fired; }

int FailingRange::failures() const { return s_state.failures; }

}  // namespace support
