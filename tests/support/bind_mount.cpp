#include "tests/support/bind_mount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <vector>

namespace support {

namespace {

std::vector<std::filesystem::path> s_mounted;

}  // namespace

std::string bind_mount(std::filesystem::path const& source, std::filesystem::path const& target)
{
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "can't bind-mount a file here: " + std::string(std::strerror(errno));
    s_mounted.push_back(std::filesystem::absolute(target));
    return "";
}

Unmounts::~Unmounts()
{
    // Detached, so that a file still open on the mount doesn't keep it.
    for (auto const& target : s_mounted)
        EXPECT_EQ(umount2(target.c_str(), MNT_DETACH), 0) << target << ": " << std::strerror(errno);
    s_mounted.clear();
}

}  // namespace support
