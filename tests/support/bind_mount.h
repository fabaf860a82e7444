// Files mounted over others for a test, as `mount --bind` does, which only
// root may do. Every mount is undone when the Unmounts of the test goes, so
// declare one after the test's TempDir: its folder then goes empty.
#pragma once

#include <filesystem>
#include <string>

namespace support {

// Mounts source over target; the reason when that isn't allowed here, or an
// empty string.
std::string bind_mount(std::filesystem::path const& source, std::filesystem::path const& target);

// Mounts a small file system of its own, kept in memory, on folder: a place
// for files on another device than the test's. The reason when that isn't
// allowed here, or an empty string.
std::string mount_scratch(std::filesystem::path const& folder);

class Unmounts {
public:
    Unmounts() = default;
    ~Unmounts();
    Unmounts(Unmounts const&) = delete;
    Unmounts& operator=(Unmounts const&) = delete;
};

}  // namespace support
