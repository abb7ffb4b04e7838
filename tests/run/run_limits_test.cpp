// A run within the machine's limits: descriptors, threads and memory that cannot be had make
// it slower or end it with a failure told, never abort it or fail files; and the folders of
// pseudo file systems (proc, sysfs, ...) are not searched.

#include "run/batch_run.h"
#include "run/descriptor_budget.h"
#include "tests/run/run_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::FakeFacts;
using test::RecordingSink;
using test::TempTree;

// What the run may hold open at once, its shares added up, stays below the limit, with
// room left for the walk's own file and the rest of the process; the window never closes.
TEST(DescriptorBudget, SharesAddUpToLessThanTheLimit)
{
    for (const std::size_t limit :
         { std::size_t(16), std::size_t(20), std::size_t(40), std::size_t(64), std::size_t(256),
           std::size_t(4096), std::size_t(20000), std::size_t(1) << 30, SIZE_MAX }) {
        for (const std::size_t inUse : { 3, 12, 60 }) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", in use " + std::to_string(inUse));
            const DescriptorBudget budget = DescriptorBudget::forLimit(limit, inUse);
            EXPECT_GE(budget.window, 1u);
            // The walk's folders on the way down: the search folder, the one it is in, one
            // it enters or reopens, and the depth share between.
            const std::size_t held = 3 + budget.depth + budget.closing + budget.syncing
                + budget.foldersAhead + budget.linkFolders + 2 * budget.window;
            if (limit >= 64 && inUse < limit / 2) {
                EXPECT_LT(inUse + held, limit - 8);
                EXPECT_GE(budget.window, 4u);
            }
        }
    }
    const DescriptorBudget roomy = DescriptorBudget::forLimit(1 << 20, 10);
    EXPECT_EQ(roomy.window, 512u);
    EXPECT_EQ(roomy.foldersAhead, 64u);
}

// Undoes a mount when the test leaves, however it leaves: before the tree is removed.
struct Mounted
{
    std::string where;
    bool ok = false;
    Mounted(const std::string &at, const char *type)
        : where(at)
    {
        ok = ::mount(type, at.c_str(), type, MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    }
    ~Mounted()
    {
        if (ok)
            ::umount2(where.c_str(), MNT_DETACH);
    }
};

// Broke: Just Find over /proc with "*.*" drove the machine out of memory (a file reporting
// size 0 read with no bound), and reading /sys/class/zram-control/hot_add made a device. A
// folder on a pseudo file system is now reported once and not searched, whether met inside
// the tree or named as the search path.
TEST(RunLimits, PseudoFileSystemsAreReportedOnceAndNotSearched)
{
    TempTree tree;
    tree.write("a.txt", "cat");
    tree.write("sub/b.txt", "cat");
    tree.mkdir("kernel");
    Mounted proc(tree.path("kernel"), "proc");
    if (!proc.ok)
        GTEST_SKIP() << "cannot mount proc here: " << std::strerror(errno);

    for (const ActionKind action : { ActionKind::JustFind, ActionKind::ReplaceWith }) {
        SCOPED_TRACE(action == ActionKind::JustFind ? "find" : "replace");
        tree.write("a.txt", "cat");
        tree.write("sub/b.txt", "cat");
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        RunSettings settings = test::settingsFor(tree.root(), action, "cat", "dog");
        // No file in proc passes this mask, so the test is safe to run where the folder is
        // still searched: the endless /proc/self/pagemap is never read there.
        settings.Mask = "*.txt";
        ExecuteRun(settings, state, sink, facts);
        ASSERT_EQ(sink.failures.size(), 1u);
        EXPECT_EQ(sink.failures[0].path, tree.path("kernel"));
        EXPECT_EQ(sink.failures[0].reason,
                  "not searched: it is a proc file system (kernel state, not files)");
        EXPECT_EQ(sink.rows.size(), 2u);
        for (const ResultRow &row : sink.rows)
            EXPECT_EQ(row.FolderPath.find(tree.path("kernel")), std::string::npos);
        EXPECT_EQ(state.ScannedCount.load(), 2);
    }

    // Named as the search path itself.
    RunState state;
    RecordingSink sink;
    FakeFacts facts;
    RunSettings settings = test::settingsFor(tree.path("kernel"), ActionKind::JustFind, "cat");
    settings.Mask = "*.txt";
    ExecuteRun(settings, state, sink, facts);
    ASSERT_EQ(sink.failures.size(), 1u);
    EXPECT_EQ(sink.failures[0].path, tree.path("kernel"));
    EXPECT_TRUE(sink.rows.empty());
    EXPECT_EQ(state.ScannedCount.load(), 0);
}

// Broke: under `ulimit -v 150000` the program aborted (std::system_error from a thread that
// could not be started, then "terminate called recursively") before touching a file. With
// no thread to be had at all, the walk now does every file itself.
TEST(RunLimits, NoThreadToBeHadMeansTheWalkDoesEveryFileItself)
{
    TempTree tree;
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i)
        tree.write("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "a cat");
    const std::string chown = "chown -R 65534:65534 '" + tree.root() + "'";
    ASSERT_EQ(std::system(chown.c_str()), 0);

    // In a child, as a user without privileges: root is not held to RLIMIT_NPROC.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none { 0, 0 };
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0)
            ::_exit(3);
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        ExecuteRun(test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "dog"), state,
                   sink, facts);
        if (!sink.failures.empty())
            ::_exit(1);
        for (int i = 0; i < kFiles; ++i) {
            if (tree.read("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt")
                != "a dog")
                ::_exit(2);
        }
        ::_exit(sink.rows.size() == std::size_t(kFiles) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a file failed, 2: a file not rewritten, "
                                         "3: no privileges to drop, 4: rows missing";
}

// A sink whose first row cannot be had, as an allocation that fails deep in a run.
class NoMemorySink : public RecordingSink
{
public:
    void fileListed(const ResultRow &, std::int64_t) override { throw std::bad_alloc(); }
};

// Memory that runs out in the middle of a run ends it with that failure told (the command
// line then exits 2), never an abort; nothing half done is left: no temporary file stays,
// and every file is either as it was or wholly rewritten.
TEST(RunLimits, MemoryRunningOutEndsTheRunWithAFailureTold)
{
    TempTree tree;
    for (int i = 0; i < 40; ++i)
        tree.write("d/f" + std::to_string(i) + ".txt", "a cat");
    RunState state;
    NoMemorySink sink;
    FakeFacts facts;
    ExecuteRun(test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "dog"), state, sink,
               facts);
    ASSERT_EQ(sink.failures.size(), 1u);
    EXPECT_EQ(sink.failures[0].path, tree.root());
    EXPECT_EQ(sink.failures[0].reason, "the run stopped here: out of memory");
    const std::vector<std::string> entries = tree.allEntries();
    EXPECT_EQ(entries.size(), 41u) << ::testing::PrintToString(entries); // the folder, 40 files
    for (int i = 0; i < 40; ++i) {
        const std::string text = tree.read("d/f" + std::to_string(i) + ".txt");
        EXPECT_TRUE(text == "a cat" || text == "a dog") << text;
    }
}

// A walk that closed an ancestor's descriptor to keep within a low `ulimit -n` reopens it by
// name when it climbs back. Another user may have renamed that folder away meanwhile and put
// a link to a folder outside, or another folder, in its place: the walk must not follow the
// name there. It checks each reopened folder is the one it left, and reports the one that is
// not, once; nothing outside the search folder, nor in the new folder, is touched.
TEST(RunLimits, AnAncestorSwappedWhileClosedIsReportedNotFollowed)
{
    constexpr int kLevels = 6;
    for (const bool byLink : { true, false }) {
        SCOPED_TRACE(byLink ? "replaced by a link to a folder outside" : "replaced by a folder");
        TempTree tree;
        // in/a holds folders; the one listed first (the walk's order) leads down a chain
        // c2/.../c12, a file in each level, and the others, each with a file, come after it.
        // out/ holds the same, outside the search folder.
        for (int i = 0; i < 6; ++i)
            tree.mkdir("in/a/x" + std::to_string(i));
        const std::vector<std::string> order = tree.listing("in/a");
        std::vector<std::string> chain { "f.txt" };
        std::string at = order[0] + "/";
        chain.push_back(at + "f.txt");
        for (int level = 2; level <= kLevels; ++level) {
            at += "c" + std::to_string(level) + "/";
            chain.push_back(at + "f.txt");
        }
        std::vector<std::string> after;
        for (std::size_t i = 1; i < order.size(); ++i)
            after.push_back(order[i] + "/f.txt");
        for (const std::vector<std::string> *files : { &chain, &after }) {
            for (const std::string &file : *files) {
                tree.write("in/a/" + file, "a cat");
                tree.write("out/" + file, "a cat");
            }
        }
        tree.write("in/b/f.txt", "a cat");
        const std::string deepest = "/c" + std::to_string(kLevels) + "/f.txt";

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A limit that leaves the walk only the search folder and the folder it is in.
            const rlimit few { 20, 20 };
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
                ::_exit(3);
            RunState state;
            RecordingSink sink;
            FakeFacts facts;
            bool swapped = false;
            // Swapped while the walk is on the deepest file, its ancestors closed.
            sink.afterPanel2 = [&](int) {
                const std::vector<std::string> visited = sink.visitedPaths();
                if (swapped || visited.empty() || !visited.back().ends_with(deepest))
                    return;
                swapped = true;
                if (::rename(tree.path("in/a").c_str(), tree.path("moved").c_str()) != 0
                    || (byLink ? ::symlink("../out", tree.path("in/a").c_str())
                               : ::mkdir(tree.path("in/a").c_str(), 0755))
                        != 0)
                    ::_exit(4);
                if (!byLink) {
                    for (const std::vector<std::string> *files : { &chain, &after }) {
                        for (const std::string &file : *files)
                            tree.write("in/a/" + file, "a cat");
                    }
                }
            };
            ExecuteRun(test::settingsFor(tree.path("in"), ActionKind::ReplaceWith, "cat", "dog"),
                       state, sink, facts);
            std::string failures;
            for (const RunFailure &failure : sink.failures)
                failures += failure.path + "|" + failure.reason + "\n";
            tree.write("failures", failures);
            ::_exit(swapped ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "3: no limit set, 4: no swap made, 5: never swapped";

        EXPECT_EQ(tree.read("failures"),
                  tree.path("in/a")
                      + "|changed during the run (moved, removed or replaced): its remaining "
                        "subfolders were not searched\n");
        for (const std::vector<std::string> *files : { &chain, &after }) {
            for (const std::string &file : *files) {
                EXPECT_EQ(tree.read("out/" + file), "a cat") << file;
                if (!byLink) {
                    EXPECT_EQ(tree.read("in/a/" + file), "a cat") << file;
                }
                // The chain was done before the swap; what came after it in the folder that
                // was moved away is no longer reached by a name the walk can trust.
                EXPECT_EQ(tree.read("moved/" + file), files == &chain ? "a dog" : "a cat") << file;
            }
        }
        EXPECT_EQ(tree.read("in/b/f.txt"), "a dog");
    }
}

} // namespace
} // namespace orvane
