// Regression tests on real trees for what a writing run must keep: another name of a file
// guarded by a safety copy, and the replaced originals until their renames are durable.

#include "platform/fault_point.h"
#include "run/batch_run.h"
#include "tests/run/run_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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

const RunFailure *failureAbout(const RecordingSink &sink, const std::string &path)
{
    for (const RunFailure &failure : sink.failures) {
        if (failure.path == path)
            return &failure;
    }
    return nullptr;
}

// Whether this process has the inode `ino` open.
bool holdsInode(ino_t ino)
{
    bool found = false;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return false;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st;
        if (entry->d_name[0] != '.'
            && ::stat((std::string("/proc/self/fd/") + entry->d_name).c_str(), &st) == 0
            && st.st_ino == ino && S_ISREG(st.st_mode))
            found = true;
    }
    ::closedir(dir);
    return found;
}

// Broke: with a safety copy left beside f.txt, the run said f.txt was not touched and then
// rewrote the very same file through its second name g.txt.
TEST(Reliability, ASafetyCopyGuardsEveryNameOfItsFile)
{
    TempTree tree;
    const std::string copy = ".f.txt.orvane-k3x9q2ab.orig";
    tree.write("f.txt", "XYZ mixed"); // half rewritten when the run was cut short
    tree.write(copy, "abc mixed");
    ASSERT_EQ(::link(tree.path("f.txt").c_str(), tree.path("g.txt").c_str()), 0);
    tree.mkdir("sub");
    ASSERT_EQ(::link(tree.path("f.txt").c_str(), tree.path("sub/h.txt").c_str()), 0);

    RunState state;
    RecordingSink sink;
    FakeFacts facts;
    ExecuteRun(test::settingsFor(tree.root(), ActionKind::ReplaceWith, "mixed", "whole"), state,
               sink, facts);

    EXPECT_EQ(tree.read("f.txt"), "XYZ mixed");
    EXPECT_EQ(tree.read(copy), "abc mixed");
    for (const char *name : { "g.txt", "sub/h.txt" }) {
        const RunFailure *refused = failureAbout(sink, tree.path(name));
        ASSERT_NE(refused, nullptr) << name;
        EXPECT_NE(refused->reason.find(tree.path(copy)), std::string::npos) << refused->reason;
    }
    EXPECT_TRUE(sink.rows.empty());
}

// Broke: a replaced original was closed as soon as the walk moved on, before its folder was
// synced; on ext4 with data=writeback its freed blocks were taken by the next file's new text
// while a power cut could still give the name back to the old inode.
TEST(Reliability, AReplacedOriginalStaysOpenUntilItsFolderIsSynced)
{
    TempTree tree;
    tree.write("a.txt", "cat one");
    tree.write("b.txt", "cat two");
    static ino_t s_first;
    static std::atomic<int> s_renames;
    static std::atomic<int> s_heldAtSecond;
    // Files are installed in listing order: the first one's original must still be open when
    // the second one is renamed into place, since their folder is synced after both.
    const std::vector<std::string> order = tree.listing("");
    ASSERT_EQ(order.size(), 2u);
    s_first = tree.stat(order[0]).st_ino;
    s_renames = 0;
    s_heldAtSecond = -1;
    platform::setFaultHook([](platform::FaultOp op) {
        if (op != platform::FaultOp::Rename || ++s_renames != 2)
            return 0;
        // A closing thread may take a moment: the original counts as closed once gone.
        bool held = true;
        for (int i = 0; i < 40 && held; ++i) {
            held = holdsInode(s_first);
            if (held)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        s_heldAtSecond = held ? 1 : 0;
        return 0;
    });
    RunState state;
    RecordingSink sink;
    FakeFacts facts;
    ExecuteRun(test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "dog"), state, sink,
               facts);
    platform::setFaultHook(nullptr);

    EXPECT_TRUE(sink.failures.empty());
    EXPECT_EQ(tree.read("a.txt"), "dog one");
    EXPECT_EQ(tree.read("b.txt"), "dog two");
    EXPECT_EQ(s_heldAtSecond.load(), 1);
    EXPECT_FALSE(holdsInode(s_first)); // closed by the end of the run
}

// Broke: under `ulimit -f` a file grown past the limit ended the run with SIGXFSZ: nothing
// printed, its temporary file left behind, the later files not done.
TEST(Reliability, AFileSizeLimitFailsOneFileAndTheRunGoesOn)
{
    TempTree tree;
    const std::string big = "cat" + std::string(6000, '.');
    tree.write("a.txt", big);
    tree.write("b.txt", "cat");
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit { 4096, 4096 }; // a.txt fits, its new text does not
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(99);
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        ExecuteRun(test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "catalogue"),
                   state, sink, facts);
        const RunFailure *failed = failureAbout(sink, tree.path("a.txt"));
        const bool ok = failed && failed->reason.find(std::strerror(EFBIG)) != std::string::npos
            && sink.failures.size() == 1 && sink.rows.size() == 1;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tree.read("a.txt"), big);
    EXPECT_EQ(tree.read("b.txt"), "catalogue");
    EXPECT_EQ(tree.listing("").size(), 2u); // no temporary file left
}

} // namespace
} // namespace orvane
