#include "clean/record_pass.h"

#include <cstring>

namespace clean {

bool open_data_file(CFile& file, CString const& given, CString const& trimmed)
{
    CFileException error(CFileException::none, 0);
    if (file.Open(given, CFile::modeReadWrite, &error))
        return true;
    // The look at the name as given is only worth its call when a trimmed
    // name differs from it.
    if (std::strcmp(given, trimmed) == 0 || !platform::os::names_no_file(given, static_cast<int>(error.m_lOsError)))
        return false;
    return file.Open(trimmed, CFile::modeReadWrite, nullptr);
}

bool clear_high_bits(Record& record)
{
    // Or-ing every byte and masking unconditionally lets the compiler
    // vectorise the loop; a byte below 0x80 is stored back unchanged.
    std::uint8_t seen = 0;
    for (std::uint8_t& byte : record) {
        seen |= byte;
        byte &= 0x7F;
    }
    return (seen & 0x80) != 0;
}

LoopResult run_record_loop(CFile& file, Record& record, OnChangedRecord const& on_changed)
{
    LoopResult result;
    for (result.stop_record = 1;; ++result.stop_record) {
        try {
            std::uint64_t const position = file.GetPosition();
            unsigned const got = file.Read(record, record_size);
            if (got != record_size) {
                result.reason = got == 0 ? StopReason::end : StopReason::tail;
                result.tail_bytes = got;
                return result;
            }
            // The marker is tested as read: a record that begins with 0x9A is
            // cleaned to 0x1A and the pass goes on.
            if (record[0] == end_of_text) {
                result.reason = StopReason::marker;
                return result;
            }
            if (!clear_high_bits(record))
                continue;
            // Count the record before writing it back: a failed write still counts.
            ++result.modified_records;
            file.Seek(static_cast<std::int64_t>(position), CFile::begin);
            file.Write(record, record_size);
            if (on_changed)
                on_changed(record);
        } catch (CFileException* e) {
            e->Delete();
            result.reason = StopReason::failure;
            return result;
        }
    }
}

bool close_data_file(CFile& file)
{
    try {
        file.Close();
        return true;
    } catch (CFileException* e) {
        e->Delete();
        file.Abort();
        return false;
    }
}

}  // namespace clean
