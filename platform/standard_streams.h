// The process's standard output and error. Each text goes out at once,
// unbuffered, through text mode; a failed write is ignored, as it is for a
// console stream.
#pragma once

#include <string_view>

#include "platform/os.h"

namespace platform {

inline void write_standard_output(std::string_view text)
{
    os::write_standard(os::StandardStream::output, text.data(), text.size());
}

inline void write_standard_error(std::string_view text)
{
    os::write_standard(os::StandardStream::error, text.data(), text.size());
}

}  // namespace platform
