// A disk that remembers: one file, "disk", backed by an image file, whose every write, cache
// flush (fsync) and discard is appended to a log before it is acknowledged. A loop device on
// it carries a file system; replaying the log to any point rebuilds the disk as a power cut
// at that point could have left it.
//
// Usage: powercut-recorder IMAGE LOG MOUNTPOINT   (runs single-threaded, in the foreground)
#define FUSE_USE_VERSION 31
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_image = -1;
static int g_log = -1;
static off_t g_size = 0;

// Records: one byte of type ('W' write, 'F' flush, 'D' discard), offset and length as
// little-endian 64-bit numbers, then a write's bytes.
static int logRecord(char type, uint64_t offset, uint64_t length, const void *data)
{
    unsigned char header[17];
    header[0] = static_cast<unsigned char>(type);
    memcpy(header + 1, &offset, 8);
    memcpy(header + 9, &length, 8);
    if (write(g_log, header, sizeof header) != static_cast<ssize_t>(sizeof header))
        return -EIO;
    if (data && length > 0) {
        const char *at = static_cast<const char *>(data);
        uint64_t left = length;
        while (left > 0) {
            const ssize_t wrote = write(g_log, at, left);
            if (wrote <= 0)
                return -EIO;
            at += wrote;
            left -= static_cast<uint64_t>(wrote);
        }
    }
    return 0;
}

static int doGetattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/disk") == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = g_size;
        return 0;
    }
    return -ENOENT;
}

static int doReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                     struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags {});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags {});
    fill(buf, "disk", nullptr, 0, fuse_fill_dir_flags {});
    return 0;
}

static int doOpen(const char *path, struct fuse_file_info *fi)
{
    if (strcmp(path, "/disk") != 0)
        return -ENOENT;
    fi->direct_io = 1; // every write comes here, in the order it is made
    return 0;
}

static int doRead(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    const ssize_t got = pread(g_image, buf, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

static int doWrite(const char *path, const char *buf, size_t size, off_t offset,
                   struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    const int logged = logRecord('W', static_cast<uint64_t>(offset), size, buf);
    if (logged != 0)
        return logged;
    const ssize_t wrote = pwrite(g_image, buf, size, offset);
    return wrote < 0 ? -errno : static_cast<int>(wrote);
}

static int doFsync(const char *path, int datasync, struct fuse_file_info *fi)
{
    (void)path;
    (void)datasync;
    (void)fi;
    return logRecord('F', 0, 0, nullptr);
}

static int doFallocate(const char *path, int mode, off_t offset, off_t length,
                       struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    if (!(mode & FALLOC_FL_PUNCH_HOLE))
        return 0; // the image has its full size already
    const int logged
        = logRecord('D', static_cast<uint64_t>(offset), static_cast<uint64_t>(length), nullptr);
    if (logged != 0)
        return logged;
    return fallocate(g_image, mode, offset, length) == 0 ? 0 : -errno;
}

static struct fuse_operations operations()
{
    struct fuse_operations ops
    {
    };
    ops.getattr = doGetattr;
    ops.readdir = doReaddir;
    ops.open = doOpen;
    ops.read = doRead;
    ops.write = doWrite;
    ops.fsync = doFsync;
    ops.fallocate = doFallocate;
    return ops;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s IMAGE LOG MOUNTPOINT\n", argv[0]);
        return 2;
    }
    g_image = open(argv[1], O_RDWR | O_CLOEXEC);
    g_log = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (g_image < 0 || g_log < 0) {
        perror("open");
        return 1;
    }
    struct stat st;
    fstat(g_image, &st);
    g_size = st.st_size;
    // Foreground, one thread: the log keeps the order in which the kernel sent everything.
    static char foreground[] = "-f", single[] = "-s", option[] = "-o", others[] = "allow_other";
    char *fuseArgs[] = { argv[0], foreground, single, option, others, argv[3], nullptr };
    const struct fuse_operations ops = operations();
    return fuse_main(6, fuseArgs, &ops, nullptr);
}
