// Windows names as pure computation, with no system header: how a name
// crosses the seam, which names reach something other than a file on a
// volume, and where a name needs the \\?\ prefix. It builds on every host, so
// that it is tested and fuzzed natively; the backend makes the calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::win32 {

// The longest name that the system takes without the \\?\ prefix, its
// terminator included.
constexpr std::size_t max_path = 260;

// A name as it crosses the seam: UTF-8, in which an unpaired surrogate, which
// Windows names may hold, takes three bytes like any other character below
// U+10000 (WTF-8). Every UTF-16 name has this form, so nothing is ever lost.
std::string wtf8_from_utf16(std::u16string_view name);

// A name as the system takes it, in UTF-16, from the form wtf8_from_utf16
// gives. False for any other bytes (a cut or overlong sequence, a value past
// U+10FFFF, a surrogate pair written as two halves, a byte of another code
// page): such a name is refused, never mended into a look-alike.
bool utf16_from_wtf8(std::string_view text, std::u16string& name);

// How a name given to open is taken.
enum class Given {
    refused,  // not WTF-8, or in the object namespace (\??\)
    as_written,  // \\?\ exactly, which turns the system's normalisation off
    to_resolve,  // by the system's own rules, against the current directory
};

// Converts a name given to open, and tells how it is to be taken.
Given take_given(std::string_view given, std::u16string& name);

// Makes a name resolved by the system, or taken as written, into the one
// that opens it: false when it would reach something other than a file on a
// volume (a device, a namespace other than a drive, UNC or volume path);
// otherwise name gets the \\?\ prefix, \\?\UNC\ for a share, where its length
// needs it.
bool to_open(std::u16string& name);

// Whether c separates the parts of a path: a backslash, or a slash.
bool separator(char16_t c);

// The part of path after its last slash or backslash.
std::u16string_view last_component(std::u16string_view path);

}  // namespace platform::win32
