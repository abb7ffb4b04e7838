// resolveBeneath: where a link inside the search folder leads, reached only beneath it, the
// same with openat2 and, where the kernel lacks it, one component at a time.

#include "platform/fault_point.h"
#include "platform/file_system.h"

#include "temp_folder.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

using test::TempFolder;

enum class Way { Kernel, Components };

class LinkResolution : public TempFolder, public ::testing::WithParamInterface<Way>
{
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ASSERT_EQ(::mkdir(path("tree").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(path("outside").c_str(), 0755), 0);
        writeFile(path("outside/x.txt"), "outside");
        tree = path("tree");
        FsError error;
        ASSERT_TRUE(search.open(tree, error)) << error.reason;
        // Openat2 made to fail as a kernel without it does: the walk by hand takes over.
        if (GetParam() == Way::Components)
            noOpenat2 = std::make_unique<FailDevice>(FaultOp::Resolve, 1, ENOSYS, true);
    }
    void TearDown() override
    {
        noOpenat2.reset();
        TempFolder::TearDown();
    }

    void file(const std::string &relative) { writeFile(tree + "/" + relative, relative); }
    void folder(const std::string &relative)
    {
        ASSERT_EQ(::mkdir((tree + "/" + relative).c_str(), 0755), 0);
    }
    void link(const std::string &relative, const std::string &text)
    {
        ASSERT_EQ(::symlink(text.c_str(), (tree + "/" + relative).c_str()), 0) << relative;
    }

    std::string tree;
    Folder search; // the search folder
    std::unique_ptr<FailDevice> noOpenat2;
};

TEST_P(LinkResolution, FollowsLinksOnlyWhileTheyStayBeneathTheSearchFolder)
{
    folder("sub");
    folder("sub/deep");
    file("a.txt");
    file("sub/b.txt");
    file("sub/deep/c.txt");
    link("same.txt", "a.txt");
    link("sub/up.txt", "../a.txt");
    link("chain.txt", "sub/up.txt");
    link("dirlink", "sub");
    link("absin.txt", tree + "/sub/deep/c.txt");
    link("absout.txt", path("outside/x.txt"));
    link("relout.txt", "../outside/x.txt");
    link("sub/deep/above.txt", "../../../outside/x.txt");
    link("outdir", path("outside"));
    link("dangling.txt", "missing.txt");
    link("tofolder", "sub");
    link("loop1", "loop2");
    link("loop2", "loop1");
    link("slash.txt", "a.txt/");
    link("dot", ".");
    link("sub/deep/inout", "../../../tree/sub"); // leaves and comes back: still out

    struct Case
    {
        const char *path; // relative to the search folder
        const char *folder; // expected folder holding the entry, "" for Nothing, "-" for Outside
        const char *name;
    } cases[] = {
        { "same.txt", ".", "a.txt" },
        { "sub/up.txt", ".", "a.txt" },
        { "chain.txt", ".", "a.txt" },
        { "dirlink/b.txt", "sub", "b.txt" },
        { "dirlink/deep/../b.txt", "sub", "b.txt" },
        { "absin.txt", "sub/deep", "c.txt" },
        { "sub/deep/../../same.txt", ".", "a.txt" },
        { "absout.txt", "-", "" },
        { "relout.txt", "-", "" },
        { "sub/deep/above.txt", "-", "" },
        { "outdir/x.txt", "-", "" },
        { "dangling.txt", "", "" },
        { "tofolder", "", "" },
        { "loop1", "", "" },
        { "slash.txt", "", "" },
        { "dot", "", "" },
        { "sub/deep/inout/b.txt", "-", "" },
    };
    const std::string spellings[] = { tree };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Folder found;
        std::string name;
        FileStat stat;
        FsError error;
        const Resolved outcome
            = resolveBeneath(search, c.path, spellings, found, name, stat, error);
        EXPECT_FALSE(error.failed()) << error.reason;
        if (*c.folder == '\0' || *c.folder == '-') {
            // A link out of the folder is told apart, so the walk can say it skipped one.
            EXPECT_EQ(outcome, *c.folder == '-' ? Resolved::Outside : Resolved::Nothing);
            continue;
        }
        ASSERT_EQ(outcome, Resolved::Entry);
        EXPECT_EQ(name, c.name);
        // The very folder expected, by its inode, and its real path for messages.
        const std::string expected = std::string(c.folder) == "." ? tree : tree + "/" + c.folder;
        struct stat want;
        struct stat got;
        ASSERT_EQ(::stat(expected.c_str(), &want), 0);
        ASSERT_EQ(::fstat(found.fd(), &got), 0);
        EXPECT_EQ(got.st_ino, want.st_ino);
        EXPECT_EQ(found.path(), expected);
        EXPECT_EQ(stat.kind(), EntryKind::Regular);
        // A descriptor for real use: a file can be created and synced in it.
        EXPECT_EQ(::fsync(found.fd()), 0) << std::strerror(errno);
    }
    if (GetParam() == Way::Components) {
        EXPECT_GT(noOpenat2->calls(FaultOp::Resolve), 0);
    }
}

// As an unprivileged user: a folder on the way that may not be entered is a failure with
// the kernel's reason; one that may be entered but not listed is no obstacle.
TEST_P(LinkResolution, AFolderTheUserMayNotEnterIsAFailure)
{
    folder("closed");
    folder("passable");
    folder("passable/inner");
    file("closed/s.txt");
    file("passable/p.txt");
    file("passable/inner/q.txt");
    link("tosecret.txt", "closed/s.txt");
    link("topassable.txt", "passable/p.txt");
    link("throughpassable.txt", "passable/inner/q.txt");
    ASSERT_EQ(::chmod((tree + "/closed").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((tree + "/passable").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const std::string spellings[] = { tree };
        Folder found;
        std::string name;
        FileStat stat;
        FsError error;
        if (resolveBeneath(search, "tosecret.txt", spellings, found, name, stat, error)
                != Resolved::Failed
            || error.code != EACCES || error.path != tree + "/tosecret.txt")
            ::_exit(1);
        error.clear();
        // A folder with search permission only is passed on the way...
        if (resolveBeneath(search, "throughpassable.txt", spellings, found, name, stat, error)
                != Resolved::Entry
            || name != "q.txt")
            ::_exit(2);
        // ...but the one holding the entry must be readable, as the walk's own folders are.
        const Resolved passable
            = resolveBeneath(search, "topassable.txt", spellings, found, name, stat, error);
        ::_exit(passable == Resolved::Failed && error.code == EACCES ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the closed folder was not a failure, 2: a search-only folder on the way stopped "
           "it, 3: an unreadable holding folder gave no EACCES, 10: could not drop privileges";
}

INSTANTIATE_TEST_SUITE_P(BothWays, LinkResolution, ::testing::Values(Way::Kernel, Way::Components),
                         [](const auto &row) {
                             return row.param == Way::Kernel ? "Kernel" : "Components";
                         });

} // namespace
} // namespace orvane::platform
