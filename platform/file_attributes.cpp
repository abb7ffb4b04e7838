#include "platform/file_attributes.h"

#include "platform/sys_call.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace orvane::platform {

namespace {

constexpr const char *kAccessAcl = "system.posix_acl_access";

// The flags chattr sets on a regular file and a new file can take. Immutable and
// append-only are not among them: a file holding them is never rewritten at all.
constexpr unsigned kCopiedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL
    | FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL
    | FS_PROJINHERIT_FL;
// Taken only while the file is still empty.
constexpr unsigned kEarlyFlags = FS_NOCOW_FL;

// A flag, owner or attribute the new file cannot take from this process.
bool cannotCarry(int errorCode)
{
    return errorCode == EPERM || errorCode == EACCES || errorCode == EOPNOTSUPP
        || errorCode == ENOTTY || errorCode == EINVAL;
}

AttributeCopy setFlags(int to, unsigned want, unsigned mask, int &errorCode)
{
    int now = 0;
    if (retryOnSignal([&] { return ::ioctl(to, FS_IOC_GETFLAGS, &now); }) != 0)
        now = 0; // a file system without flags: only a flag wanted needs the call
    const unsigned target = (unsigned(now) & ~mask) | (want & mask);
    if (target == unsigned(now))
        return AttributeCopy::Copied;
    int value = int(target);
    if (retryOnSignal([&] { return ::ioctl(to, FS_IOC_SETFLAGS, &value); }) == 0)
        return AttributeCopy::Copied;
    errorCode = errno;
    return cannotCarry(errorCode) ? AttributeCopy::NeedsInPlace : AttributeCopy::Failed;
}

} // namespace

unsigned inodeFlags(int fd)
{
    int flags = 0;
    if (retryOnSignal([&] { return ::ioctl(fd, FS_IOC_GETFLAGS, &flags); }) != 0)
        return 0;
    return unsigned(flags);
}

bool isLockedByFlags(unsigned flags)
{
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

AttributeCopy copyEarlyFlags(unsigned originalFlags, int to, FsError &error)
{
    int errorCode = 0;
    const AttributeCopy result = setFlags(to, originalFlags, kEarlyFlags, errorCode);
    if (result == AttributeCopy::Failed)
        error.set(errorCode, "setting the inode flags of the temporary file");
    return result;
}

AttributeCopy copyAttributes(int from, unsigned originalFlags, const FileStat &st, int to,
                             FsError &error)
{
    const auto failed = [&](const char *step) {
        error.set(errno, step);
        return AttributeCopy::Failed;
    };
    int errorCode = 0;

    // Owner and group first: chown clears set-user-ID bits, which the mode restores last.
    if (sysCall(FaultOp::Chown, [&] { return ::fchown(to, st.uid, st.gid); }) != 0) {
        // An owner we may not give away: a rename would change it, an in-place write keeps it.
        if (errno == EPERM)
            return AttributeCopy::NeedsInPlace;
        return failed("setting the owner of the temporary file");
    }

    const AttributeCopy flags = setFlags(to, originalFlags, kCopiedFlags & ~kEarlyFlags, errorCode);
    if (flags == AttributeCopy::Failed)
        error.set(errorCode, "setting the inode flags of the temporary file");
    if (flags != AttributeCopy::Copied)
        return flags;

    // Extended attributes of every namespace we can read (user.*, security.*, ACLs as
    // system.posix_acl_*, and for root trusted.*).
    bool hasAccessAcl = false;
    ssize_t listSize = retryOnSignal([&] { return ::flistxattr(from, nullptr, 0); });
    if (listSize < 0 && errno != ENOTSUP && errno != EOPNOTSUPP)
        return failed("listing the original's extended attributes");
    if (listSize > 0) {
        std::vector<char> names(std::size_t(listSize) + 1);
        listSize = retryOnSignal([&] { return ::flistxattr(from, names.data(), names.size()); });
        if (listSize < 0)
            return failed("listing the original's extended attributes");
        std::vector<char> value;
        for (ssize_t pos = 0; pos < listSize;) {
            const char *attr = names.data() + pos;
            pos += ssize_t(std::strlen(attr)) + 1;
            ssize_t valueSize = retryOnSignal([&] { return ::fgetxattr(from, attr, nullptr, 0); });
            if (valueSize < 0) {
                if (errno == ENODATA)
                    continue; // removed meanwhile: the stamp check sees the change
                return failed("reading an extended attribute of the original");
            }
            value.resize(std::size_t(valueSize) + 1);
            valueSize = retryOnSignal(
                [&] { return ::fgetxattr(from, attr, value.data(), value.size()); });
            if (valueSize < 0)
                return failed("reading an extended attribute of the original");
            if (std::strcmp(attr, kAccessAcl) == 0)
                hasAccessAcl = true;
            const int setResult = sysCall(FaultOp::SetXattr, [&] {
                return ::fsetxattr(to, attr, value.data(), std::size_t(valueSize), 0);
            });
            if (setResult != 0) {
                // An attribute we may not set (or the file system takes only on some files):
                // keep it by writing in place.
                if (cannotCarry(errno) || errno == ENOTSUP)
                    return AttributeCopy::NeedsInPlace;
                return failed("copying an extended attribute");
            }
        }
    }
    // A folder's default ACL gave the new file an access ACL the original did not have:
    // left there, it would grant other users what the original never did.
    if (!hasAccessAcl
        && sysCall(FaultOp::SetXattr, [&] { return ::fremovexattr(to, kAccessAcl); }) != 0
        && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
        if (cannotCarry(errno))
            return AttributeCopy::NeedsInPlace;
        return failed("removing the inherited ACL of the temporary file");
    }

    if (sysCall(FaultOp::Chmod, [&] { return ::fchmod(to, st.mode & 07777); }) != 0)
        return failed("setting the mode of the temporary file");
    return AttributeCopy::Copied;
}

bool hasHoles(int fd, const FileStat &stat)
{
    if (stat.size <= 0 || stat.blocks * 512 >= stat.size)
        return false;
    // Few blocks may also mean compression or inline data: ask for a hole before the end.
    const off_t hole = retryOnSignal([&] { return ::lseek(fd, 0, SEEK_HOLE); });
    return hole >= 0 && hole < stat.size;
}

} // namespace orvane::platform
