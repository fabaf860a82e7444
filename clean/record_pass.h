// The record pass: the data file read as 128-byte records, bit 7 of every byte
// cleared, each changed record written back over itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/CFile.h"
#include "platform/CString.h"

namespace clean {

constexpr std::size_t record_size = 128;
constexpr std::uint8_t end_of_text = 0x1A;

using Record = std::uint8_t[record_size];

// Called for each changed record once it has been written back; may change the
// record, which the next read refills. May throw CFileException*, which ends
// the pass like a failure of the data file.
using OnChangedRecord = std::function<void(Record&)>;

// Opens the data file for reading and writing, exclusively, by its name as
// given. Only when that name names no file (nothing is there under it, or a
// folder on its way is a file) is it opened by the name trimmed of white
// space at both ends, so that stray spaces from a batch file still reach
// their file while a file whose name has white space is never taken for its
// trimmed twin. Returns false, without throwing, when it can't be opened;
// anything that exists under the given name, a symbolic link that leads
// nowhere included, is then never replaced by the trimmed one.
bool open_data_file(CFile& file, CString const& given, CString const& trimmed);

// Clears bit 7 of every byte; returns whether any byte changed.
bool clear_high_bits(Record& record);

// Why the record loop stopped.
enum class StopReason {
    end,  // a read at a record boundary gave no byte
    tail,  // a read gave 1 to record_size - 1 bytes, which stay as they are
    marker,  // a whole record began with end_of_text as read
    failure,  // a file exception
};

// How the record loop ended.
struct LoopResult {
    // Each changed record is counted before its write-back, so a record whose
    // write-back failed counts too.
    std::int64_t modified_records { 0 };
    StopReason reason { StopReason::end };
    // The record at which the loop stopped, counted from 1 at the position
    // where it began: the one that was not there, the tail, the marker's, or
    // the one in hand when the exception came.
    std::int64_t stop_record { 0 };
    // The bytes of a tail; 0 for every other reason.
    std::uint32_t tail_bytes { 0 };

    // A file exception ended the loop before its own end.
    bool failed() const { return reason == StopReason::failure; }
};

// Runs the record loop from the file's current position until a short read, a
// record that begins with the end-of-text marker, or a file exception, which
// is released here and reported in the result, with where and why the loop
// stopped. Throws nothing else of its own.
LoopResult run_record_loop(CFile& file, Record& record, OnChangedRecord const& on_changed);

// Closes the data file; a failed close aborts it and returns false. Throws
// nothing.
bool close_data_file(CFile& file);

}  // namespace clean
