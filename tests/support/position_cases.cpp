#include "tests/support/position_cases.h"

#include <cstdint>

namespace support {

namespace {

constexpr std::size_t record_bytes = 128;
constexpr std::size_t block = 65536;
constexpr std::size_t page = 4096;

// Three blocks of records, each seventh one clean and some cut by a zero byte
// in their line, and a tail.
Bytes three_blocks()
{
    Bytes data;
    for (int i = 0; i < 1300; ++i) {
        auto const letter = static_cast<std::uint8_t>(0xC1 + i % 26);
        Bytes const one
            = i % 7 == 6 ? record('c') : record(letter, { { 1, 'a' }, { 2 + i % 120, i % 11 == 0 ? 0x80 : 'b' } });
        data.insert(data.end(), one.begin(), one.end());
    }
    return data + repeat(0xE5, 60);
}

// The pass stops at a marker in the second block, before bytes that fail.
Bytes marker_in_the_second_block()
{
    Bytes data;
    for (int i = 0; i < 700; ++i) {
        Bytes const one = record(static_cast<std::uint8_t>(0xC1 + i % 26), { { 1, 'a' } });
        data.insert(data.end(), one.begin(), one.end());
    }
    data[600 * record_bytes] = 0x1A;
    return data;
}

PositionCase const s_position_cases[] = {
    { "FirstByte", three_blocks, 0 },
    { "EndOfTheFirstRecord", three_blocks, 127 },
    { "EndOfTheFirstPage", three_blocks, page - 1 },
    { "StartOfTheSecondPage", three_blocks, page },
    { "InsideAPage", three_blocks, 100 * record_bytes + 64 },
    { "ACleanRecord", three_blocks, 6 * record_bytes + 50 },
    { "EndOfTheFirstBlock", three_blocks, block - 1 },
    { "StartOfTheSecondBlock", three_blocks, block },
    { "DeepInsideTheSecondBlock", three_blocks, 1000 * record_bytes + 70 },
    { "StartOfTheThirdBlock", three_blocks, 2 * block },
    { "TheLastRecord", three_blocks, 1299 * record_bytes + 5 },
    { "TheTail", three_blocks, 1300 * record_bytes + 10 },
    { "PastTheMarker", marker_in_the_second_block, 650 * record_bytes },
    { "TheMarker", marker_in_the_second_block, 600 * record_bytes },
    { "LastBytePastTheMarker", marker_in_the_second_block, 700 * record_bytes - 1 },
};

}  // namespace

std::span<PositionCase const> const position_cases { s_position_cases };

}  // namespace support
