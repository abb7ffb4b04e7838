// Regression tests for what the walk must never do, whatever the tree holds or another user
// does to it meanwhile: write outside the search folder through a link, edit a file left
// half-written by a crash, or lose count of a file. Each names what broke.

#include "platform/fault_point.h"
#include "run/batch_run.h"
#include "tests/run/run_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane {
namespace {

using test::FakeFacts;
using test::RecordingSink;
using test::TempTree;

std::size_t failuresAbout(const RecordingSink &sink, const std::string &path)
{
    std::size_t count = 0;
    for (const RunFailure &failure : sink.failures)
        count += failure.path == path;
    return count;
}

const RunFailure *failureAbout(const RecordingSink &sink, const std::string &path)
{
    for (const RunFailure &failure : sink.failures) {
        if (failure.path == path)
            return &failure;
    }
    return nullptr;
}

// Broke: a link's target was checked with realpath() and then reopened by its path, so a
// user swapping a folder of the tree with a link to a folder outside it
// (renameat2(RENAME_EXCHANGE) in a loop) made a root run rewrite the file outside.
TEST(WalkSafety, ALinkTargetIsNeverReachedOutsideTheTreeWhileItsFoldersAreSwapped)
{
    TempTree tree;
    TempTree outside;
    // A file each, so every link is a chance of its own (a file is handled once per run).
    constexpr int kLinks = 300;
    tree.mkdir("links");
    for (int i = 0; i < kLinks; ++i) {
        const std::string name = "cfg" + std::to_string(i) + ".txt";
        // Only the files outside hold the text: a match is a file reached outside the tree.
        outside.write("ssh/" + name, "cat outside");
        tree.write("att/a/ssh/" + name, "inside");
        ASSERT_EQ(::symlink(("../att/a/ssh/" + name).c_str(),
                            tree.path("links/l" + std::to_string(i) + ".txt").c_str()),
                  0);
    }
    ASSERT_EQ(::symlink(outside.root().c_str(), tree.path("att/b").c_str()), 0);
    const std::vector<std::string> outsideBefore = outside.allEntries();

    std::atomic<bool> swapping { true };
    std::atomic<long> swaps { 0 };
    std::thread attacker([&] {
        const std::string a = tree.path("att/a");
        const std::string b = tree.path("att/b");
        while (swapping.load()) {
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                swaps.fetch_add(1);
        }
    });
    // Nothing inside matches, so a run is quick: as many as fit in three quarters of a
    // second, each a few hundred chances for a swap to fall between a check and a use. Then
    // the same where the kernel has no openat2 (made to fail as such a kernel's does).
    std::size_t rows = 0;
    for (bool byComponents : { false, true }) {
        std::unique_ptr<platform::FailDevice> noOpenat2;
        if (byComponents)
            noOpenat2 = std::make_unique<platform::FailDevice>(platform::FaultOp::Resolve, 1,
                                                               ENOSYS, true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(750);
        for (int run = 0; run < 2 || std::chrono::steady_clock::now() < end; ++run) {
            RunState state;
            RecordingSink sink;
            FakeFacts facts;
            ExecuteRun(test::settingsFor(tree.root(), ActionKind::InsertAfter, "cat", "!"), state,
                       sink, facts);
            rows += sink.rows.size();
        }
        if (byComponents) {
            EXPECT_GT(noOpenat2->calls(platform::FaultOp::Resolve), 0);
        }
    }
    swapping.store(false);
    attacker.join();
    ASSERT_GT(swaps.load(), 0) << "the swap never happened: the test proves nothing";

    for (int i = 0; i < kLinks; ++i) {
        const std::string name = "ssh/cfg" + std::to_string(i) + ".txt";
        EXPECT_EQ(outside.read(name), "cat outside") << name;
    }
    EXPECT_EQ(rows, 0u) << "files outside the tree were read";
    // Nothing of ours was left in the folder outside either.
    EXPECT_EQ(outside.allEntries(), outsideBefore);
}

// Broke: after a crash during an in-place rewrite, the half-written file (old and new text
// mixed) was rewritten again by the next run and reported as success, with no word of the
// safety copy beside it or of the temporary file left there.
TEST(WalkSafety, AFileWithASafetyCopyBesideItIsNotTouchedAndLeftoversAreReportedOnce)
{
    TempTree tree;
    const std::string copy = ".page.txt.orvane-k3x9q2ab.orig";
    const std::string temp = ".other.txt.orvane-0000zzzz.tmp";
    tree.write("page.txt", "abcXX cat"); // half old, half new
    tree.write(copy, "abcde cat"); // the whole old text
    tree.write(temp, "cat, half prepared");
    tree.write("other.txt", "cat");
    tree.write("sub/.gone.txt.orvane-aaaaaaaa.orig", "cat"); // its file is not there
    ASSERT_EQ(::symlink("../page.txt", tree.path("sub/tolink.txt").c_str()), 0);
    // Leftovers are older than the run: a file the run creates itself is never one.
    for (const char *name : { ".page.txt.orvane-k3x9q2ab.orig", ".other.txt.orvane-0000zzzz.tmp",
                              "sub/.gone.txt.orvane-aaaaaaaa.orig" }) {
        const timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, tree.path(name).c_str(), old, 0), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // ctime before the run starts
    const struct stat pageBefore = tree.stat("page.txt");

    for (ActionKind action : { ActionKind::ReplaceWith, ActionKind::JustFind }) {
        SCOPED_TRACE(int(action));
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        ExecuteRun(test::settingsFor(tree.root(), action, "cat", "dog"), state, sink, facts);

        const struct stat pageAfter = tree.stat("page.txt");
        EXPECT_EQ(tree.read("page.txt"), "abcXX cat");
        EXPECT_EQ(pageAfter.st_ino, pageBefore.st_ino);
        EXPECT_EQ(pageAfter.st_mtim.tv_nsec, pageBefore.st_mtim.tv_nsec);
        EXPECT_EQ(tree.read(copy), "abcde cat");
        EXPECT_EQ(tree.read(temp), "cat, half prepared");
        EXPECT_EQ(tree.read("sub/.gone.txt.orvane-aaaaaaaa.orig"), "cat");

        // Once each: the file, with the copy's name and how to restore from it...
        ASSERT_EQ(failuresAbout(sink, tree.path("page.txt")), 1u);
        const std::string &reason = failureAbout(sink, tree.path("page.txt"))->reason;
        EXPECT_NE(reason.find(copy), std::string::npos) << reason;
        EXPECT_NE(reason.find("cp "), std::string::npos) << reason;
        // ...the temporary file and the copy whose file is gone.
        EXPECT_EQ(failuresAbout(sink, tree.path(temp)), 1u);
        EXPECT_EQ(failuresAbout(sink, tree.path("sub/.gone.txt.orvane-aaaaaaaa.orig")), 1u);
        if (action == ActionKind::ReplaceWith) {
            EXPECT_EQ(tree.read("other.txt"), "dog");
            // Through a link the guarded file is not touched either, and says why.
            const RunFailure *viaLink = failureAbout(sink, tree.path("sub/tolink.txt"));
            ASSERT_NE(viaLink, nullptr);
            EXPECT_NE(viaLink->reason.find(copy), std::string::npos) << viaLink->reason;
            EXPECT_EQ(sink.failures.size(), 4u);
            EXPECT_EQ(sink.panel1, "Replaced 1 files in 3 files"); // the refused ones too
        } else {
            // Searching writes nothing: the file is still searched, the leftovers reported.
            EXPECT_EQ(sink.failures.size(), 3u);
            EXPECT_EQ(sink.panel1, "Found 2 files in 3 files"); // other.txt holds "dog" now
        }
    }
}

// Broke: Just Find listed a file reached by a second hard link or a symbolic link once only,
// as if it were a writing action that must not edit a file twice.
TEST(WalkSafety, JustFindListsAndCountsEveryName)
{
    TempTree tree;
    tree.write("a.txt", "cat");
    ASSERT_EQ(::link(tree.path("a.txt").c_str(), tree.path("hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", tree.path("soft.txt").c_str()), 0);
    tree.write("sub/b.txt", "cat");
    ASSERT_EQ(::symlink("../a.txt", tree.path("sub/up.txt").c_str()), 0);

    RunState state;
    RecordingSink sink;
    FakeFacts facts;
    ExecuteRun(test::settingsFor(tree.root(), ActionKind::JustFind, "cat"), state, sink, facts);
    EXPECT_TRUE(sink.failures.empty());
    std::multiset<std::string> listed;
    for (const ResultRow &row : sink.rows)
        listed.insert(row.FolderPath + "/" + row.FileName);
    EXPECT_EQ(listed,
              (std::multiset<std::string> { tree.path("a.txt"), tree.path("hard.txt"),
                                            tree.path("soft.txt"), tree.path("sub/b.txt"),
                                            tree.path("sub/up.txt") }));
    EXPECT_EQ(sink.panel1, "Found 5 files in 5 files");
}

// Broke: a file that failed to read was left out of the summary's second count, so found +
// not found + failed did not add up to it.
TEST(WalkSafety, TheSummaryCountsFilesThatFailedToRead)
{
    struct Case
    {
        const char *name;
        ActionKind action;
        const char *summary;
    } cases[] = {
        { "replace", ActionKind::ReplaceWith, "Replaced 2 files in 4 files" },
        { "just find", ActionKind::JustFind, "Found 2 files in 4 files" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.write("a.txt", "cat");
        tree.write("b.txt", "cat");
        tree.write("c.txt", "cat");
        tree.write("d.txt", "none");
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        {
            platform::FailDevice device(platform::FaultOp::OpenRead, 1, EIO);
            ExecuteRun(test::settingsFor(tree.root(), c.action, "cat", "dog"), state, sink, facts);
        }
        ASSERT_EQ(sink.failures.size(), 1u);
        EXPECT_EQ(sink.panel1, c.summary);
        EXPECT_EQ(state.ScannedCount.load(), 4);
    }
}

// Links queued ahead hold their targets' folders open: the links of one folder into the same
// folder share one descriptor, so many links need no more than a few.
TEST(WalkSafety, ManyLinksIntoOneFolderFitInFewDescriptors)
{
    TempTree tree;
    constexpr int kLinks = 600;
    tree.mkdir("links");
    for (int i = 0; i < kLinks; ++i) {
        tree.write("data/f" + std::to_string(i) + ".txt", "a cat");
        ASSERT_EQ(::symlink(("../data/f" + std::to_string(i) + ".txt").c_str(),
                            tree.path("links/l" + std::to_string(i) + ".htm").c_str()),
                  0);
    }
    // In a child process: a lowered hard limit cannot be raised again.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit low { 160, 160 };
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
            ::_exit(3);
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        RunSettings settings
            = test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "dog");
        settings.Mask = "*.htm"; // only the links: each file is reached through its link
        ExecuteRun(settings, state, sink, facts);
        if (!sink.failures.empty())
            ::_exit(1);
        for (int i = 0; i < kLinks; ++i) {
            if (tree.read("data/f" + std::to_string(i) + ".txt") != "a dog")
                ::_exit(2);
        }
        ::_exit(sink.rows.size() == std::size_t(kLinks) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a file failed, 2: a file not rewritten, "
                                         "3: no lower limit, 4: rows missing";
}

// Broke: a link whose target lay in a folder the user may not enter was dropped without a
// word. It is reported with the kernel's reason and counted; the run goes on with the rest.
// Run as an unprivileged user: root enters every folder.
TEST(WalkSafety, ALinkIntoAFolderTheUserMayNotEnterIsReported)
{
    TempTree tree;
    tree.write("closed/secret.txt", "cat");
    tree.write("open.txt", "cat");
    ASSERT_EQ(::symlink("closed/secret.txt", tree.path("tosecret.txt").c_str()), 0);
    ASSERT_EQ(::chmod(tree.path("closed").c_str(), 0700), 0);
    // The user owns the search folder and open.txt; `closed` stays root's.
    ASSERT_EQ(::chown(tree.root().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(tree.path("open.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        RunSettings settings
            = test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "dog");
        settings.IncludeSubfolders = false;
        ExecuteRun(settings, state, sink, facts);
        const RunFailure *link = failureAbout(sink, tree.path("tosecret.txt"));
        if (!link || link->reason.find(std::strerror(EACCES)) == std::string::npos)
            ::_exit(1);
        if (tree.read("open.txt") != "dog")
            ::_exit(2);
        if (sink.failures.size() != 1 || sink.panel1 != "Replaced 1 files in 2 files")
            ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the link not reported, 2: the other file not rewritten, 3: wrong failures or "
           "counts, 10: could not drop privileges";
    ASSERT_EQ(::chmod(tree.path("closed").c_str(), 0755), 0);
    EXPECT_EQ(tree.read("closed/secret.txt"), "cat");
}

} // namespace
} // namespace orvane
