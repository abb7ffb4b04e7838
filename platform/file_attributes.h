#pragma once

// Carries a file's attributes over to the new file that is to take its place: owner and
// group, the inode flags chattr sets, every extended attribute the process can read (ACLs
// travel as system.posix_acl_*), holes, and last the mode. Exactly: the new file ends with
// none the original did not have, whatever its folder would give it (a default ACL, flags a
// folder passes on). Where something cannot be carried over, the caller rewrites the
// original in place instead, which keeps every attribute by not replacing the file.

#include "platform/file_system.h"

#include <string>

namespace orvane::platform {

enum class AttributeCopy : std::uint8_t {
    Copied,
    NeedsInPlace, // an owner, flag or attribute the process may not give to a new file
    Failed, // `error`: the errno, and as its path the step that failed (the caller names the file)
};

// The inode flags (FS_IOC_GETFLAGS) of an open file; 0 where the file system has none.
unsigned inodeFlags(int fd);
// Immutable or append-only (chattr +i / +a): neither renamed over nor written in place.
bool isLockedByFlags(unsigned flags);

// Flags that only an empty file takes (No-COW): set on the new file right after it is made.
AttributeCopy copyEarlyFlags(unsigned originalFlags, int to, FsError &error);

// Owner and group, the other settable flags, xattrs (an access ACL the new file inherited
// from its folder is removed when the original has none), then the mode.
AttributeCopy copyAttributes(int from, unsigned originalFlags, const FileStat &original, int to,
                             FsError &error);

// True when the open file `fd` has holes (fewer blocks than its size, and a hole before
// its end), which the new file must keep.
bool hasHoles(int fd, const FileStat &stat);

} // namespace orvane::platform
