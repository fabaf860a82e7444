#include "tests/support/temp_dir.h"

#include <random>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#ifndef _WIN32
// mkdtemp: <stdlib.h> declares it on Linux, <unistd.h> on macOS.
#include <unistd.h>
#endif

namespace support {

namespace {

// A new directory of a name nobody else has, only the owner's on POSIX.
std::filesystem::path make_unique_directory()
{
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto const path = std::filesystem::temp_directory_path() / ("velmorane-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(path))
            return path;
    }
    throw std::runtime_error("no new temporary directory");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
#endif
}

}  // namespace

TempDir::TempDir()
    : m_path(make_unique_directory())
    , m_previous(std::filesystem::current_path())
{
    std::filesystem::current_path(m_path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
    // Tests may leave read-only modes behind; root removes them all the same.
    std::filesystem::permissions(
        m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace support
