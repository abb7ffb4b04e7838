// Regression tests for what a rewrite must not do to the file it replaces: lose bytes a
// program writes into it, clobber a change that kept size and mtime, drop or add attributes,
// or refuse a file the user may write in a folder the user may not.

#include "platform/fault_point.h"
#include "platform/file_system.h"
#include "platform/safe_rewrite.h"

#include "temp_folder.h"

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <optional>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

using test::TempFolder;

constexpr uid_t kNobody = 65534;

// Reads `name` in `dir` and rewrites it with `bytes`, up to and including install().
bool rewriteFile(const std::string &dir, const char *name, const std::string &bytes, FsError &error,
                 RewriteMode *mode = nullptr)
{
    Folder folder;
    if (!folder.open(dir, error))
        return false;
    FileReader reader;
    if (!reader.read(folder, name, error))
        return false;
    SafeRewrite writer(std::size_t(1) << 20);
    if (!writer.begin(folder, name, reader, error))
        return false;
    for (std::size_t pos = 0; pos < bytes.size(); pos += std::size_t(1) << 20)
        writer.append(std::string_view(bytes).substr(pos, std::size_t(1) << 20));
    const bool ok = writer.finish(error) && writer.install(error);
    if (mode)
        *mode = writer.mode();
    return ok;
}

// Runs `body` in a child process as user and group 65534 (tests run as root, which passes
// every permission check). The child's exit code: 0 when every check in it held.
template<class Body> int asNobody(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A POSIX ACL as the kernel stores it in system.posix_acl_*: version 2, then entries of
// tag, permissions and id, sorted by tag and id.
struct AclEntry
{
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
std::string aclValue(std::initializer_list<AclEntry> entries)
{
    std::string value(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(value.data(), &version, 4);
    for (const AclEntry &e : entries)
        value.append(reinterpret_cast<const char *>(&e), sizeof e);
    return value;
}
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

std::string xattrOf(const std::string &file, const char *name)
{
    std::string value(4096, '\0');
    const ssize_t n = ::lgetxattr(file.c_str(), name, value.data(), value.size());
    if (n < 0)
        return "<none>";
    value.resize(std::size_t(n));
    return value;
}

unsigned flagsOf(const std::string &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (fd >= 0)
        ::close(fd);
    return unsigned(flags);
}

bool setFlags(const std::string &file, unsigned flags)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int value = int(flagsOf(file) | flags);
    const bool ok = ::ioctl(fd, FS_IOC_SETFLAGS, &value) == 0;
    ::close(fd);
    return ok;
}

struct stat statOf(const std::string &file)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st;
}

class RewriteSafetyTest : public TempFolder
{
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // Other users must reach the test's folders; the state folder is the test's own.
        ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(path("state").c_str(), 0755), 0);
        ASSERT_EQ(::chown(path("state").c_str(), kNobody, kNobody), 0);
        const char *old = std::getenv("XDG_STATE_HOME");
        m_oldState = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    }
    void TearDown() override
    {
        if (m_oldState)
            ::setenv("XDG_STATE_HOME", m_oldState->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        TempFolder::TearDown();
    }

private:
    std::optional<std::string> m_oldState;
};

// Broke: a logger holding the file open O_APPEND went on writing into the replaced, nameless
// file after the rename; 7 of 10 lines were lost and the run reported success. Also a writer
// that opens the file between read and install (it would write into the old file, or into
// the middle of an in-place overwrite).
TEST_F(RewriteSafetyTest, FileOpenForWritingByAnotherProgramIsLeftAlone)
{
    struct Case
    {
        const char *label;
        bool hardLink; // in place
        bool opensAfterBegin;
    };
    const Case cases[] = {
        { "held open before the run", false, false },
        { "opened after the read", false, true },
        { "in place, held open before the run", true, false },
        { "in place, opened after the read", true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = path("app.log");
        writeFile(file, "line 0\n");
        if (c.hardLink) {
            ASSERT_EQ(::link(file.c_str(), path("second").c_str()), 0);
        }

        // The logger: opens the file for appending, says so, and writes its line when told.
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const auto startLogger = [&] {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                char byte = fd >= 0 ? 'r' : 'x';
                (void)!::write(ready[1], &byte, 1);
                (void)!::read(go[0], &byte, 1);
                const bool wrote = ::write(fd, "line 1\n", 7) == 7;
                ::_exit(wrote ? 0 : 1);
            }
            char byte = 0;
            EXPECT_EQ(::read(ready[0], &byte, 1), 1);
            EXPECT_EQ(byte, 'r');
            return pid;
        };

        Folder folder;
        FsError error;
        ASSERT_TRUE(folder.open(root(), error));
        FileReader reader;
        pid_t logger = c.opensAfterBegin ? 0 : startLogger();
        ASSERT_TRUE(reader.read(folder, "app.log", error));
        SafeRewrite writer(4096);
        bool installed = false;
        if (writer.begin(folder, "app.log", reader, error)) {
            if (c.opensAfterBegin)
                logger = startLogger(); // its open waits until the lease is given up
            writer.append("rewritten\n");
            installed = writer.finish(error) && writer.install(error);
        }
        EXPECT_FALSE(installed);
        EXPECT_EQ(error.path, file);
        EXPECT_NE(error.reason.find("in use by another program"), std::string::npos)
            << error.reason;

        const char go1 = 'g';
        ASSERT_EQ(::write(go[1], &go1, 1), 1);
        int status = -1;
        ::waitpid(logger, &status, 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(file), "line 0\nline 1\n"); // every line the logger wrote
        for (int fd : { ready[0], ready[1], go[0], go[1] })
            ::close(fd);
        EXPECT_EQ(readdirNames(root()).size(), c.hardLink ? 3u : 2u); // file, link, state
        ::unlink(file.c_str());
        ::unlink(path("second").c_str());
    }
}

// Where no lease can be had (another user's file, when not root) the rewrite goes on with the
// stamp check alone: the lease must not make such files fail.
TEST_F(RewriteSafetyTest, AFileTheUserMayNotLeaseIsStillRewritten)
{
    ASSERT_EQ(::mkdir(path("team").c_str(), 0755), 0);
    ASSERT_EQ(::chown(path("team").c_str(), kNobody, kNobody), 0);
    const std::string file = path("team/shared.txt");
    writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0); // root's, writable by all
    EXPECT_EQ(asNobody([&] {
                  FsError error;
                  RewriteMode how {};
                  if (!rewriteFile(path("team"), "shared.txt", "new", error, &how))
                      return 1;
                  return how == RewriteMode::InPlace ? 0 : 2; // root stays the owner
              }),
              0);
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(statOf(file).st_uid, 0u);
    EXPECT_EQ(readdirNames(path("team")), std::vector<std::string> { "shared.txt" });
}

// Broke: the folder's default ACL leaked into the new file (another user gained write
// access); chattr flags (+A +d +S) were dropped, or a folder's flags added; a sparse file
// came back fully allocated.
TEST_F(RewriteSafetyTest, NewFileHasExactlyTheOriginalsAttributes)
{
    // The folder gives new files an ACL: user 65534 may read and write them.
    ASSERT_EQ(::mkdir(path("shared").c_str(), 0755), 0);
    const std::string folderAcl = aclValue({ { kUserObj, 7, kNoId },
                                             { kUser, 7, kNobody },
                                             { kGroupObj, 5, kNoId },
                                             { kMask, 7, kNoId },
                                             { kOther, 5, kNoId } });
    const bool acls = ::setxattr(path("shared").c_str(), "system.posix_acl_default",
                                 folderAcl.data(), folderAcl.size(), 0)
        == 0;
    if (acls) {
        SCOPED_TRACE("no ACL stays none, whatever the folder's default");
        const std::string file = path("shared/plain.txt");
        writeFile(file, "old");
        ASSERT_EQ(::removexattr(file.c_str(), "system.posix_acl_access"), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        FsError error;
        ASSERT_TRUE(rewriteFile(path("shared"), "plain.txt", "new", error)) << error.reason;
        EXPECT_EQ(xattrOf(file, "system.posix_acl_access"), "<none>");
        EXPECT_EQ(statOf(file).st_mode & 07777, 0664u);
        EXPECT_EQ(asNobody([&] {
                      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
                      return fd < 0 && errno == EACCES ? 0 : 1;
                  }),
                  0)
            << "user 65534 may write the new file";

        SCOPED_TRACE("an ACL of its own is kept exactly");
        const std::string ownAcl = aclValue({ { kUserObj, 6, kNoId },
                                              { kUser, 4, kNobody },
                                              { kGroupObj, 4, kNoId },
                                              { kMask, 4, kNoId },
                                              { kOther, 0, kNoId } });
        ASSERT_EQ(
            ::setxattr(file.c_str(), "system.posix_acl_access", ownAcl.data(), ownAcl.size(), 0),
            0);
        const mode_t mode = statOf(file).st_mode;
        ASSERT_TRUE(rewriteFile(path("shared"), "plain.txt", "newer", error)) << error.reason;
        EXPECT_EQ(xattrOf(file, "system.posix_acl_access"), ownAcl);
        EXPECT_EQ(statOf(file).st_mode, mode);
    }

    // Inode flags: those of the original, and not those a folder passes on to new files.
    ASSERT_EQ(::mkdir(path("flagged").c_str(), 0755), 0);
    const unsigned kept = FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL;
    const bool flags = setFlags(path("flagged"), FS_NOATIME_FL);
    if (flags) {
        writeFile(path("flagged/a.txt"), "old");
        ASSERT_TRUE(setFlags(path("flagged/a.txt"), kept));
        writeFile(path("b.txt"), "old");
        ASSERT_EQ(::rename(path("b.txt").c_str(), path("flagged/b.txt").c_str()), 0);
        ASSERT_EQ(flagsOf(path("flagged/b.txt")) & kept, 0u);
        FsError error;
        ASSERT_TRUE(rewriteFile(path("flagged"), "a.txt", "new", error)) << error.reason;
        ASSERT_TRUE(rewriteFile(path("flagged"), "b.txt", "new", error)) << error.reason;
        EXPECT_EQ(flagsOf(path("flagged/a.txt")) & kept, kept);
        EXPECT_EQ(flagsOf(path("flagged/b.txt")) & kept, 0u);

        // Neither renamed over nor writable in place: refused before anything is written.
        for (const unsigned locked : { unsigned(FS_APPEND_FL), unsigned(FS_IMMUTABLE_FL) }) {
            writeFile(path("c.txt"), "old");
            ASSERT_TRUE(setFlags(path("c.txt"), locked));
            EXPECT_FALSE(rewriteFile(root(), "c.txt", "new", error));
            EXPECT_EQ(error.reason, "immutable or append-only file (chattr +i or +a)");
            int none = 0;
            const int fd = ::open(path("c.txt").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &none), 0);
            ::close(fd);
            EXPECT_EQ(readFile(path("c.txt")), "old");
            EXPECT_EQ(readdirNames(root()).size(), 4u); // state, shared, flagged, c.txt
            ::unlink(path("c.txt").c_str());
        }
    }

    // Holes: a sparse file stays sparse, renamed or rewritten in place.
    for (const bool hardLink : { false, true }) {
        SCOPED_TRACE(hardLink ? "sparse, in place" : "sparse, renamed");
        const std::string file = path("disk.img");
        constexpr off_t kSize = off_t(16) << 20;
        {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
            ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
            ::close(fd);
        }
        if (hardLink) {
            ASSERT_EQ(::link(file.c_str(), path("disk.link").c_str()), 0);
        }
        std::string content(std::size_t(kSize), '\0');
        content.replace(0, 4, "HEAD");
        content.replace(content.size() - 4, 4, "TAIL");
        FsError error;
        RewriteMode how {};
        ASSERT_TRUE(rewriteFile(root(), "disk.img", content, error, &how)) << error.reason;
        EXPECT_EQ(how, hardLink ? RewriteMode::InPlace : RewriteMode::Rename);
        const struct stat st = statOf(file);
        EXPECT_EQ(st.st_size, kSize);
        EXPECT_LT(st.st_blocks * 512, off_t(1) << 20) << "holes filled";
        EXPECT_EQ(readFile(file) == content, true);
        ::unlink(file.c_str());
        ::unlink(path("disk.link").c_str());
    }
    if (!acls || !flags)
        GTEST_SKIP() << "this file system keeps no " << (acls ? "inode flags" : "ACLs")
                     << "; the rest was checked";
}

// Broke: a file the user may write, in a folder the user may not, was refused ("creating the
// temporary file"); it is now edited in place behind a safety copy in the user's state
// folder. A copy left there by a crash keeps a later run off the file.
TEST_F(RewriteSafetyTest, WritableFileInAFolderTheUserMayNotWrite)
{
    ASSERT_EQ(::mkdir(path("locked").c_str(), 0755), 0);
    const std::string file = path("locked/notes.txt");
    writeFile(file, "old notes");
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    const ino_t before = statOf(file).st_ino;
    const std::string copies = path("state/orvane-replace");

    EXPECT_EQ(asNobody([&] {
                  FsError error;
                  RewriteMode how {};
                  if (!rewriteFile(path("locked"), "notes.txt", "new notes", error, &how))
                      return 1;
                  return how == RewriteMode::InPlace ? 0 : 2;
              }),
              0);
    EXPECT_EQ(readFile(file), "new notes");
    EXPECT_EQ(statOf(file).st_ino, before);
    EXPECT_EQ(readdirNames(path("locked")), std::vector<std::string> { "notes.txt" });
    EXPECT_EQ(readdirNames(copies), std::vector<std::string> {}); // the copy is gone

    // As a crash during the overwrite would leave it: the copy stays, the file is not
    // touched again, and the refusal names the copy.
    const std::string copy = copies + "/" + stateCopyName(statOf(file).st_dev, before, "notes.txt");
    writeFile(copy, "old notes");
    ASSERT_EQ(::chown(copy.c_str(), kNobody, kNobody), 0); // the user's own, as a crash leaves it
    const std::string copyName = copy;
    EXPECT_EQ(asNobody([&] {
                  FsError error;
                  if (rewriteFile(path("locked"), "notes.txt", "newer notes", error))
                      return 1;
                  return error.reason.find(copyName) != std::string::npos ? 0 : 2;
              }),
              0);
    EXPECT_EQ(readFile(file), "new notes");
    EXPECT_EQ(readFile(copy), "old notes");
}

// Broke: with no HOME (and no XDG_STATE_HOME), a file that needed the state folder was
// refused with "creating the temporary file in )". The home of the user from the password
// database is used; where the user has none, the reason says so.
TEST_F(RewriteSafetyTest, NoStateFolderIsReportedAsSuch)
{
    ASSERT_EQ(::mkdir(path("locked").c_str(), 0755), 0);
    const std::string file = path("locked/notes.txt");
    writeFile(file, "old notes");
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(asNobody([&] {
                  ::unsetenv("HOME");
                  ::unsetenv("XDG_STATE_HOME");
                  const passwd *user = ::getpwuid(kNobody);
                  struct stat st;
                  if (user && ::stat(user->pw_dir, &st) == 0)
                      return 0; // this system gives the user a home: nothing to see here
                  FsError error;
                  if (rewriteFile(path("locked"), "notes.txt", "new notes", error))
                      return 1;
                  return error.reason.find("no home folder of this user is known")
                          != std::string::npos
                      ? 0
                      : 2;
              }),
              0);
    EXPECT_EQ(readFile(file), "old notes");
}

// Every failing step of an in-place rewrite behind a copy in the state folder, at every call
// of it, leaves the original byte for byte, nothing beside it and no copy behind.
TEST_F(RewriteSafetyTest, AnyFailureInAFolderTheUserMayNotWriteLeavesOriginalIntact)
{
    ASSERT_EQ(::mkdir(path("locked").c_str(), 0755), 0);
    const std::string file = path("locked/doc.txt");
    const std::string original(9000, 'o');
    const std::string replacement(14000, 'n');
    const FaultOp ops[] = { FaultOp::OpenWrite, FaultOp::Write,    FaultOp::Sync,
                            FaultOp::Truncate,  FaultOp::Allocate, FaultOp::Read };
    for (FaultOp op : ops) {
        int count = 0;
        for (int nth = 0; nth <= count; ++nth) {
            const std::string trace
                = "op " + std::to_string(int(op)) + ", call " + std::to_string(nth);
            writeFile(file, original);
            ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
            int pipeFds[2];
            ASSERT_EQ(::pipe(pipeFds), 0);
            const int result = asNobody([&] {
                FsError error;
                bool ok;
                int calls;
                {
                    FailDevice fail(op, nth, EIO);
                    ok = rewriteFile(path("locked"), "doc.txt", replacement, error);
                    calls = fail.calls(op);
                }
                (void)!::write(pipeFds[1], &calls, sizeof calls);
                if (nth == 0)
                    return ok ? 0 : 1;
                return !ok && error.reason.rfind(std::strerror(EIO), 0) == 0 ? 0 : 2;
            });
            int calls = 0;
            ASSERT_EQ(::read(pipeFds[0], &calls, sizeof calls), ssize_t(sizeof calls));
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            if (nth == 0)
                count = calls;
            EXPECT_EQ(result, 0) << trace;
            EXPECT_TRUE(readFile(file) == (nth == 0 ? replacement : original)) << trace;
            EXPECT_EQ(readdirNames(path("locked")), std::vector<std::string> { "doc.txt" })
                << trace;
            EXPECT_EQ(readdirNames(path("state/orvane-replace")), std::vector<std::string> {})
                << trace;
        }
        EXPECT_GT(count, 0) << int(op);
    }
}

} // namespace
} // namespace orvane::platform
