/*
 * Builds the byte strings the tests use and compares against: binary file reads and writes,
 * 128-byte records, the log's record and summary lines, and an escaped printable form for failure
 * messages.
 */
#include "tests/support/bytes.h"

#include <fstream>
#include <stdexcept>

namespace support {

Bytes read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("can't read " + path.string());
    // Sized from the file system, then trimmed to the count the read returned, in case fewer bytes
    // arrived.
    Bytes bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void write_file(std::filesystem::path const& path, Bytes const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a short write both throw.
    if (!out)
        throw std::runtime_error("can't write " + path.string());
}

Bytes record(std::uint8_t fill, std::initializer_list<std::pair<int, std::uint8_t>> set)
{
    Bytes result(128, fill);
    // at() throws for an index outside 0 to 127 rather than writing past the record.
    for (auto const& [index, value] : set)
        result.at(static_cast<std::size_t>(index)) = value;
    return result;
}

Bytes with_crlf(Bytes const& text)
{
    Bytes stored;
    for (auto const byte : text) {
        // A line feed after 'a' becomes 'a', CR, LF.
        if (byte == '\n')
            stored.push_back('\r');
        stored.push_back(byte);
    }
    return stored;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

Bytes operator+(Bytes left, Bytes const& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes cleaned(Bytes data)
{
    // 0xC1, for example, becomes 0x41, which is 'A'.
    for (auto& byte : data)
        byte &= 0x7F;
    return data;
}

Bytes summary_line(long long modified_records)
{
    std::string text
        = std::to_string(modified_records) + (modified_records == 1 ? " Record" : " Records") + " modified";
    // For 1 the text is "1 Record modified", 17 characters, so 109 spaces follow before the line
    // feed: 127 bytes in all.
    text.resize(126, ' ');
    return bytes(text + "\n");
}

Bytes record_line(Bytes const& cleaned_record)
{
    // The record must hold at least 126 bytes; bytes 126 and 127 are dropped.
    Bytes line(cleaned_record.begin(), cleaned_record.begin() + 126);
    line.push_back('\n');
    return line;
}

std::string show(Bytes const& bytes)
{
    // The fault tables show whole files at every step, so the text is filled
    // in place: formatting byte by byte took most of their time, and several
    // times as much under an emulator.
    constexpr char digits[] = "0123456789abcdef";
    // Four characters is the most one byte takes (a backslash, 'x' and two hex digits); the string
    // is trimmed afterwards to what was written.
    std::string text(4 * bytes.size(), '\0');
    char* out = text.data();
    for (auto byte : bytes) {
        // The backslash itself is escaped, so a literal backslash-x in the data can't pass for an
        // escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            *out++ = static_cast<char>(byte);
        } else {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = digits[byte >> 4];
            *out++ = digits[byte & 0xF];
        }
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

}  // namespace support
