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

// How the record loop ended.
struct LoopResult {
    // Each changed record is counted before its write-back, so a record whose
    // write-back failed counts too.
    std::int64_t modified_records { 0 };
    // A file exception ended the loop before its own end.
    bool failed { false };
};

// Runs the record loop from the file's current position until a short read, a
// record that begins with the end-of-text marker, or a file exception, which
// is released here and reported in the result. Throws nothing else of its own.
LoopResult run_record_loop(CFile& file, Record& record, OnChangedRecord const& on_changed);

// Closes the data file; a failed close aborts it and returns false. Throws
// nothing.
bool close_data_file(CFile& file);

}  // namespace clean
