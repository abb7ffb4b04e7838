#pragma once

// A file's identity (device + inode): what the walk compares to know a folder or file again
// whatever name reached it.

#include "platform/file_system.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvane {

struct FileId
{
    std::uint64_t dev;
    std::uint64_t ino;
    bool operator==(const FileId &) const = default;
    static FileId of(const platform::FileStat &stat) { return { stat.dev, stat.ino }; }
};

struct FileIdHash
{
    std::size_t operator()(const FileId &id) const noexcept
    {
        return std::hash<std::uint64_t>()(id.ino * 0x9E3779B97F4A7C15ULL ^ id.dev);
    }
};

} // namespace orvane
