// Catching what the class library throws.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "platform/CException.h"

namespace support {

// The system's own numbers for the failures that the class library finds by
// itself.
#ifdef _WIN32
inline constexpr long invalid_argument_error = ERROR_INVALID_PARAMETER;
inline constexpr long bad_handle_error = ERROR_INVALID_HANDLE;
#else
inline constexpr long invalid_argument_error = EINVAL;
inline constexpr long bad_handle_error = EBADF;
#endif

struct Thrown {
    long os_error { 0 };
    int cause { CFileException::none };
    bool operator==(Thrown const&) const = default;
};

inline void PrintTo(Thrown const& thrown, std::ostream* out)
{
    *out << "error " << thrown.os_error << ", cause " << thrown.cause;
}

// Expects body to throw a CFileException*, releases it and returns what it
// carried; nothing when nothing was thrown.
inline Thrown thrown_exception(std::function<void()> const& body)
{
    try {
        body();
    } catch (CFileException* e) {
        Thrown const thrown { e->m_lOsError, e->m_cause };
        e->Delete();
        return thrown;
    }
    ADD_FAILURE() << "no CFileException* thrown";
    return {};
}

// Expects body to throw a CFileException*, releases it and returns its error
// number; 0 when nothing was thrown.
inline long thrown_os_error(std::function<void()> const& body)
{
    try {
        body();
    } catch (CFileException* e) {
        long const error = e->m_lOsError;
        e->Delete();
        return error;
    }
    ADD_FAILURE() << "no CFileException* thrown";
    return 0;
}

}  // namespace support
