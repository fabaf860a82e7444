// The class library's file: raw bytes, one position, exclusive access.
//
// Open reports failure by its result and never throws. Every other operation
// reports failure by throwing a CFileException* made with new, which the
// catcher releases with Delete. Positions are 64-bit, so files of any size
// are addressed correctly.
//
// Reads are served from one block of the file read ahead, so small reads cost
// no system call; a failure shows only at the read that asks for the bytes
// that failed. Writes are never deferred: each one reaches the system before
// it returns, and its failure is thrown by that very call. The position lives
// here, not in the system: GetPosition and Seek never make a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/CException.h"
#include "platform/os.h"

class CFile {
public:
    enum OpenFlags : unsigned {
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        modeCreate = 0x1000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    enum SeekPosition : unsigned {
        begin = 0,
        current = 1,
        end = 2,
    };

    CFile() = default;
    // Releasing an open file closes it like Abort.
    virtual ~CFile();
    CFile(CFile const&) = delete;
    CFile& operator=(CFile const&) = delete;

    // Opens an existing regular file for reading and writing at offset 0,
    // held exclusively until it is closed; never creates one. With modeCreate
    // the file is created or emptied instead. Returns false on any failure,
    // with the error number in *error when one is given.
    virtual bool Open(char const* file_name, unsigned open_flags, CFileException* error = nullptr);

    std::uint64_t GetPosition() const
    {
        check_open();
        return m_position;
    }

    // Moves the position to offset from begin or current and returns it.
    // Seeking from end is not supported and throws, like a negative position.
    std::uint64_t Seek(std::int64_t offset, unsigned from);

    // Returns the number of bytes read; less than count only at end of file.
    // Throws, with the position unchanged, when reading the count bytes from
    // the position fails; a failure of bytes beyond them never shows here.
    unsigned Read(void* buffer, unsigned count)
    {
        // Inline, so that the usual read, all in the block, costs a copy.
        std::uint64_t const offset = m_position - m_block_start;
        if (count == 0 || !block_has(offset, count))
            return read_slowly(buffer, count);
        std::memcpy(buffer, m_block.get() + offset, count);
        m_position += count;
        return count;
    }

    // Writes all count bytes at the position and moves past them, or throws
    // with the position unchanged. On return the system has accepted every
    // byte; after a failure each byte holds its old value or its new one.
    void Write(void const* buffer, unsigned count);

    // Closes the file. Throws when that fails, after which the file is closed
    // all the same.
    virtual void Close();

    // Closes whatever is still open, ignoring failures; harmless when closed.
    virtual void Abort();

protected:
    bool open_handle(char const* file_name, unsigned open_flags, CFileException* error);
    void check_open() const
    {
        if (!m_open)
            throw_file_exception(platform::os::bad_handle_error);
    }
    // Throws a CFileException for the system's error number, with the cause
    // that fits it unless one is given.
    [[noreturn]] static void throw_file_exception(int os_error);
    [[noreturn]] static void throw_file_exception(int os_error, int cause);

    platform::os::Handle m_handle {};
    bool m_open { false };
    std::uint64_t m_position { 0 };

private:
    // Whether the block holds the count bytes at offset from its start; an
    // offset before the start wraps around and fails too.
    bool block_has(std::uint64_t offset, std::size_t count) const
    {
        return m_block_loaded && offset <= m_block_size && count <= m_block_size - offset;
    }

    unsigned read_slowly(void* buffer, unsigned count);
    bool block_holds(std::uint64_t position) const;
    void load_block(std::uint64_t position);
    void read_exactly(std::uint64_t position, std::uint8_t* buffer, std::size_t count, std::size_t& got);
    void keep_block_in_step(std::uint64_t position, void const* buffer, std::size_t count, bool written);
    void release_block();

    // The block covers the file from m_block_start, a multiple of its
    // capacity, for m_block_size bytes; it is loaded only while the file is
    // open. It ends short of its capacity at the end of the file, or where
    // reading ahead failed: then m_block_error tells why, and the bytes after
    // it are read exactly as asked, so that only a read of failing bytes fails.
    std::unique_ptr<std::uint8_t[]> m_block;
    bool m_block_loaded { false };
    std::uint64_t m_block_start { 0 };
    std::size_t m_block_size { 0 };
    int m_block_error { 0 };
};
