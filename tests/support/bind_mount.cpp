/*
 * Mounts files and scratch file systems for tests on Linux and records each target as an absolute
 * path in s_mounted, so that Unmounts can detach all of them, newest first, when it is destroyed.
 * Each function returns an empty string on success and the reason otherwise; on other systems it
 * always returns a reason.
 */
#include "tests/support/bind_mount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include "tests/support/posix_ways.h"

namespace support {

namespace {

// Shared by every mount call in the process until an Unmounts clears it.
std::vector<std::filesystem::path> s_mounted;

}  // namespace

std::string bind_mount(std::filesystem::path const& source, std::filesystem::path const& target)
{
#if defined(__linux__)
    struct stat from {};
    struct stat onto {};
    // A bare file name as target has no parent, so its device is taken from the current directory.
    std::filesystem::path const folder = target.has_parent_path() ? target.parent_path() : ".";
    if (!linux_ways && stat(source.c_str(), &from) == 0 && stat(folder.c_str(), &onto) == 0
        && from.st_dev == onto.st_dev)
        return "this build tells a mounted file by its device number alone, which a bind mount on the same file "
               "system keeps";
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "can't bind-mount a file here: " + std::string(std::strerror(errno));
    // Made absolute now, so the later unmount does not depend on the working directory.
    s_mounted.push_back(std::filesystem::absolute(target));
    return "";
#else
    (void)source;
    (void)target;
    return "only Linux mounts a file over a file with a bind mount";
#endif
}

std::string mount_scratch(std::filesystem::path const& folder)
{
#if defined(__linux__)
    // A 1 MiB tmpfs, so its files lie on a device of their own.
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
        return "can't mount a file system here: " + std::string(std::strerror(errno));
    s_mounted.push_back(std::filesystem::absolute(folder));
    return "";
#else
    (void)folder;
    return "the tests mount file systems the Linux way";
#endif
}

Unmounts::~Unmounts()
{
#if defined(__linux__)
    // Detached, so that a file still open on the mount doesn't keep it; the
    // last mounted first, as a mount may lie on an earlier one.
    for (auto target = s_mounted.rbegin(); target != s_mounted.rend(); ++target)
        EXPECT_EQ(umount2(target->c_str(), MNT_DETACH), 0) << *target << ": " << std::strerror(errno);
#endif
    // Cleared on every platform, so the next test starts with no mounts recorded.
    s_mounted.clear();
}

}  // namespace support
