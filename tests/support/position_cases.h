// Where a data file fails at one byte, as a bad sector or a full volume does:
// the places that the fault tests of every backend try.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>

#include "tests/support/bytes.h"

namespace support {

struct PositionCase {
    char const* name;
    Bytes (*data)();
    std::size_t at;  // the failing byte
};

// Places in a file of three blocks (the first record, page and block
// boundaries, a record that needs no change, the last record, the tail) and
// around a marker before the failing byte.
extern std::span<PositionCase const> const position_cases;

inline void PrintTo(PositionCase const& row, std::ostream* out) { *out << row.name; }

}  // namespace support
