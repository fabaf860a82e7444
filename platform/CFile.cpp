#include "platform/CFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Large enough that a system call's cost vanishes behind the copying, small
// enough to stay in the processor's cache: on the record pass 64 KiB measured
// a little faster than 128 KiB to 1 MiB. A multiple of 128, so that no record
// lies in two blocks.
constexpr std::size_t block_capacity = std::size_t { 1 } << 16;

}  // namespace

CFile::~CFile() { CFile::Abort(); }

bool CFile::Open(char const* file_name, unsigned open_flags, CFileException* error)
{
    constexpr unsigned supported = modeReadWrite | shareExclusive | modeCreate;
    if ((open_flags & ~supported) != 0) {
        if (error != nullptr)
            error->m_lOsError = platform::os::invalid_argument_error;
        return false;
    }
    return open_handle(file_name, open_flags, error);
}

bool CFile::open_handle(char const* file_name, unsigned open_flags, CFileException* error)
{
    // Only reading and writing together is offered; every open is exclusive.
    platform::os::Status status { false, platform::os::invalid_argument_error };
    if (!m_open && file_name != nullptr && (open_flags & modeReadWrite) != 0) {
        status = (open_flags & modeCreate) != 0 ? platform::os::create_or_empty(file_name, m_handle)
                                                : platform::os::open_existing(file_name, m_handle);
    }
    if (!status.ok) {
        if (error != nullptr) {
            error->m_cause = platform::os::cause_of(status.error);
            error->m_lOsError = status.error;
        }
        return false;
    }
    m_open = true;
    m_position = 0;
    return true;
}

std::uint64_t CFile::Seek(std::int64_t offset, unsigned from)
{
    check_open();
    std::int64_t base = 0;
    if (from == current)
        base = static_cast<std::int64_t>(m_position);
    else if (from != begin)
        throw_file_exception(platform::os::invalid_argument_error, CFileException::badSeek);
    if (offset < -base || offset > std::numeric_limits<std::int64_t>::max() - base)
        throw_file_exception(platform::os::invalid_argument_error, CFileException::badSeek);
    m_position = static_cast<std::uint64_t>(base + offset);
    return m_position;
}

unsigned CFile::read_slowly(void* buffer, unsigned count)
{
    check_open();
    auto* const out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::uint64_t const at = m_position + done;
        if (!block_holds(at))
            load_block(at);
        std::size_t const offset = m_block_loaded ? static_cast<std::size_t>(at - m_block_start) : 0;
        if (m_block_loaded && offset < m_block_size) {
            std::size_t const take = std::min<std::size_t>(count - done, m_block_size - offset);
            std::memcpy(out + done, m_block.get() + offset, take);
            done += take;
            continue;
        }
        if (m_block_loaded && m_block_error == 0)
            break;  // the end of the file
        // Reading ahead failed here, or there is no block: read just what is
        // asked for, so that a failure is thrown only for the bytes that fail.
        std::size_t got = 0;
        read_exactly(at, out + done, count - done, got);
        done += got;
        break;
    }
    m_position += done;
    return static_cast<unsigned>(done);
}

void CFile::Write(void const* buffer, unsigned count)
{
    check_open();
    if (count == 0)
        return;
    // Straight through: the caller learns of a failure from this call, before
    // it reads, counts or reports anything more.
    auto const status = platform::os::write_at(m_handle, m_position, buffer, count);
    keep_block_in_step(m_position, buffer, count, status.ok);
    if (!status.ok)
        throw_file_exception(status.error);
    m_position += count;
}

void CFile::Close()
{
    check_open();
    release_block();
    m_open = false;
    if (auto const status = platform::os::close(m_handle); !status.ok)
        throw_file_exception(status.error);
}

void CFile::Abort()
{
    release_block();
    if (m_open) {
        m_open = false;
        platform::os::close(m_handle);
    }
}

void CFile::throw_file_exception(int os_error) { throw_file_exception(os_error, platform::os::cause_of(os_error)); }

void CFile::throw_file_exception(int os_error, int cause) { throw new CFileException(cause, os_error); }

bool CFile::block_holds(std::uint64_t position) const
{
    return m_block_loaded && position >= m_block_start && position - m_block_start < block_capacity;
}

void CFile::load_block(std::uint64_t position)
{
    m_block_loaded = false;
    // Without a block every read is exact: slower, but no reason to fail.
    if (!m_block) {
        m_block.reset(new (std::nothrow) std::uint8_t[block_capacity]);
        if (!m_block)
            return;
    }
    std::uint64_t const start = position - position % block_capacity;
    std::size_t got = 0;
    auto const status = platform::os::read_at(m_handle, start, m_block.get(), block_capacity, got);
    // The bytes before a failure are good; the failure itself shows only if a
    // read asks for the bytes where it happened.
    m_block_start = start;
    m_block_size = got;
    m_block_error = status.ok ? 0 : status.error;
    m_block_loaded = true;
}

void CFile::read_exactly(std::uint64_t position, std::uint8_t* buffer, std::size_t count, std::size_t& got)
{
    if (auto const status = platform::os::read_at(m_handle, position, buffer, count, got); !status.ok)
        throw_file_exception(status.error);
}

void CFile::keep_block_in_step(std::uint64_t position, void const* buffer, std::size_t count, bool written)
{
    if (!m_block_loaded || position >= m_block_start + block_capacity || position + count <= m_block_start)
        return;
    std::uint64_t const offset = position - m_block_start;
    // Where reading ahead failed, the bytes after the failure are read
    // exactly as asked, so a write there leaves the block as it is: reading
    // it again would ask a failing disk once more for every record written
    // back.
    if (m_block_error != 0 && position >= m_block_start && offset >= m_block_size)
        return;
    // Bytes that the block holds take their new values. A write that failed,
    // perhaps part-way, or one that moves the end of the file leaves the
    // block behind the file: it is read again when next needed.
    if (written && position >= m_block_start && block_has(offset, count))
        std::memcpy(m_block.get() + offset, buffer, count);
    else
        m_block_loaded = false;
}

void CFile::release_block()
{
    m_block.reset();
    m_block_loaded = false;
}
