// Work done ahead of the walk on other threads: results come back in the order the files
// were added, whatever thread did them; work dropped at a Stop leaves no temporary file and
// no original changed; and a whole run over more files than the window of work ahead gives
// exactly the rows, counts and files a sequential walk gives.

#include "platform/fault_point.h"
#include "platform/unique_fd.h"
#include "run/descriptor_closer.h"
#include "run/file_pipeline.h"
#include "tests/run/run_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvane {
namespace {

using test::TempTree;

// File i holds the find text when i is a multiple of 3; its content names it.
std::string contentOf(int i)
{
    return "file " + std::to_string(i) + (i % 3 == 0 ? " cat" : " dog");
}

struct Folders
{
    std::vector<platform::Folder> folders;
    std::vector<std::vector<std::string>> names;
    std::vector<std::vector<const char *>> pointers;
};

// `count` files in each of `folders` folders, named in the order they are added.
Folders makeFolders(TempTree &tree, int folders, int count)
{
    Folders made;
    made.folders.resize(std::size_t(folders));
    made.names.resize(std::size_t(folders));
    made.pointers.resize(std::size_t(folders));
    for (int f = 0; f < folders; ++f) {
        const std::string dir = "d" + std::to_string(f);
        tree.mkdir(dir);
        for (int i = 0; i < count; ++i) {
            const int n = f * count + i;
            made.names[std::size_t(f)].push_back("f" + std::to_string(n) + ".txt");
            tree.write(dir + "/" + made.names[std::size_t(f)].back(), contentOf(n));
        }
        platform::FsError error;
        EXPECT_TRUE(made.folders[std::size_t(f)].open(tree.path(dir), error)) << error.reason;
        for (const std::string &name : made.names[std::size_t(f)])
            made.pointers[std::size_t(f)].push_back(name.c_str());
    }
    return made;
}

// The descriptors of replaced originals, handed over as the walk installs files: each one
// is closed, by the time the closer is gone, however many threads close them.
TEST(DescriptorCloser, ClosesEveryDescriptorHandedOverBeforeItIsGone)
{
    for (const auto &[threads, queued] : { std::pair { 0u, 256 }, std::pair { 1u, 256 },
                                           std::pair { 8u, 256 }, std::pair { 8u, 3 } }) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", queued " + std::to_string(queued));
        TempTree tree;
        std::vector<int> fds;
        {
            DescriptorCloser closer(threads, std::size_t(queued));
            for (int i = 0; i < 200; ++i) {
                const std::string name = "old" + std::to_string(i) + ".txt";
                tree.write(name, std::string(5000, 'x'));
                const int fd = ::open(tree.path(name).c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::unlink(tree.path(name).c_str()), 0); // as a rename over it would
                fds.push_back(fd);
                closer.close(fd);
            }
        }
        for (const int fd : fds) {
            EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
            EXPECT_EQ(errno, EBADF);
        }
        EXPECT_TRUE(tree.allEntries().empty());
    }
}

// Closing as slowly as a disk that trims freed blocks one file at a time.
int slowClose(int fd)
{
    ::usleep(5000);
    return ::close(fd);
}

// Broke: with 100,000 files at `ulimit -n 4096`, 56,463 files failed with "Too many open
// files": replaced originals queued for the closing threads faster than those closed them,
// without a bound. Now no more than the queue's share wait (plus one in each thread's hand);
// the one handed over beyond that is closed at once by the caller.
TEST(DescriptorCloser, HoldsNoMoreThanItsShareWhenClosingIsSlow)
{
    TempTree tree;
    constexpr unsigned kThreads = 2;
    constexpr std::size_t kQueued = 4;
    std::vector<int> fds;
    std::size_t mostOpen = 0;
    {
        DescriptorCloser closer(kThreads, kQueued, slowClose);
        ASSERT_EQ(closer.threads(), kThreads);
        for (int i = 0; i < 40; ++i) {
            const int fd = ::open(tree.root().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
            closer.close(fd);
            // A number closed is reused by the next open: count each number once.
            std::set<int> open;
            for (const int handed : fds) {
                if (::fcntl(handed, F_GETFD) >= 0)
                    open.insert(handed);
            }
            mostOpen = std::max(mostOpen, open.size());
        }
    }
    EXPECT_LE(mostOpen, kQueued + kThreads);
    for (const int fd : fds)
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
}

TEST(FilePipeline, ResultsComeInTheOrderAddedAcrossFoldersAndThreads)
{
    // Windows smaller and larger than a folder, with and without workers, with files synced
    // by a SyncBatcher or by their install.
    struct Case
    {
        unsigned workers;
        int window;
        bool batcher;
    };
    for (const auto &[workers, window, batcher] :
         { Case { 0u, 4, false }, Case { 3u, 4, false }, Case { 8u, 64, false },
           Case { 0u, 4, true }, Case { 3u, 4, true }, Case { 8u, 64, true } }) {
        SCOPED_TRACE("workers " + std::to_string(workers) + ", window " + std::to_string(window)
                     + (batcher ? ", batcher" : ""));
        TempTree tree;
        Folders made = makeFolders(tree, 3, 40);
        const FileRewriters rewriter(ActionKind::ReplaceWith, "cat", "fish", {});
        // One by one for the larger window, in batches for the smaller ones.
        SyncBatcher durability(SyncBatcher::kDefaultThreads,
                               window > 4 ? SyncBatcher::Strategy::EachFile
                                          : SyncBatcher::Strategy::Batches);
        FilePipeline pipeline(rewriter, true, workers, std::size_t(window), nullptr,
                              RunPreview::None, false, 64, batcher ? &durability : nullptr);
        for (std::size_t f = 0; f < made.folders.size(); ++f)
            pipeline.add(made.folders[f], made.pointers[f]);

        int n = 0;
        for (std::size_t f = 0; f < made.folders.size(); ++f) {
            for (std::size_t i = 0; i < made.pointers[f].size(); ++i, ++n) {
                FilePipeline::Slot &slot = pipeline.take();
                ASSERT_TRUE(slot.readOk) << slot.error.reason;
                EXPECT_EQ(slot.stat.size, std::int64_t(contentOf(n).size()));
                EXPECT_EQ(slot.matched, n % 3 == 0) << n;
                EXPECT_EQ(slot.prepared, n % 3 == 0) << n;
                // Install every other matched file, as a walk that took them would.
                if (slot.prepared && n % 2 == 0) {
                    platform::FsError error;
                    EXPECT_EQ(slot.syncTicket != 0, batcher);
                    ASSERT_TRUE(pipeline.makeDurable(slot, error)) << error.reason;
                    ASSERT_TRUE(slot.rewrite.install(error)) << error.reason;
                }
            }
        }
        pipeline.release();
        EXPECT_EQ(pipeline.pending(), 0u);

        n = 0;
        for (std::size_t f = 0; f < made.folders.size(); ++f) {
            const std::string dir = "d" + std::to_string(f) + "/";
            for (const std::string &name : made.names[f]) {
                const bool installed = n % 3 == 0 && n % 2 == 0;
                EXPECT_EQ(tree.read(dir + name),
                          installed ? "file " + std::to_string(n) + " fish" : contentOf(n))
                    << name;
                ++n;
            }
            // Prepared but not installed: its temporary file is gone with the slot.
            EXPECT_EQ(tree.listing(dir).size(), made.names[f].size());
        }
    }
}

TEST(FilePipeline, ResetDropsWorkDoneAheadWithoutTouchingAnyFile)
{
    for (const bool batcher : { false, true }) {
        SCOPED_TRACE(batcher ? "synced by a batcher" : "synced by install");
        TempTree tree;
        Folders made = makeFolders(tree, 2, 30);
        const FileRewriters rewriter(ActionKind::ReplaceWith, "cat", "fish", {});
        // Dropped files' syncs may still be queued or under way when their slots go.
        SyncBatcher durability(1);
        {
            FilePipeline pipeline(rewriter, true, 4, 16, nullptr, RunPreview::None, false, 64,
                                  batcher ? &durability : nullptr);
            for (std::size_t f = 0; f < made.folders.size(); ++f)
                pipeline.add(made.folders[f], made.pointers[f]);
            for (int i = 0; i < 5; ++i)
                pipeline.take(); // taken, never installed
            pipeline.reset();
            EXPECT_EQ(pipeline.pending(), 0u);
            // After a reset the pipeline serves the next folder as new.
            pipeline.add(made.folders[1], made.pointers[1]);
            FilePipeline::Slot &slot = pipeline.take();
            EXPECT_TRUE(slot.readOk);
            EXPECT_EQ(slot.matched, 30 % 3 == 0);
        } // destroyed with work still queued
        int n = 0;
        for (std::size_t f = 0; f < made.folders.size(); ++f) {
            const std::string dir = "d" + std::to_string(f) + "/";
            EXPECT_EQ(tree.listing(dir).size(), made.names[f].size()) << "no temporary file left";
            for (const std::string &name : made.names[f])
                EXPECT_EQ(tree.read(dir + name), contentOf(n++)) << name;
        }
        std::vector<platform::FsError> failures;
        durability.takeFailures(failures, true); // nothing left waiting
        EXPECT_TRUE(failures.empty());
    }
}

// A run whose work ahead never drains (the next folder is always added before the last file
// of the one before is taken) keeps the order and every result across the compactions of its
// list of tasks, with and without workers.
TEST(FilePipeline, WorkAheadThatNeverDrainsKeepsItsOrder)
{
    TempTree tree;
    Folders made = makeFolders(tree, 2, 7);
    const FileRewriters rewriter(ActionKind::ReplaceWith, "cat", "fish", {});
    for (const unsigned workers : { 0u, 3u }) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        FilePipeline pipeline(rewriter, false, workers, 5);
        pipeline.add(made.folders[0], made.pointers[0]);
        for (int round = 0; round < 1500; ++round) {
            const std::size_t next = std::size_t(round + 1) % 2;
            pipeline.add(made.folders[next], made.pointers[next]);
            for (int i = 0; i < 7; ++i) {
                FilePipeline::Slot &slot = pipeline.take();
                const int n = int(std::size_t(round) % 2) * 7 + i;
                ASSERT_TRUE(slot.readOk) << round;
                ASSERT_EQ(slot.stat.size, std::int64_t(contentOf(n).size())) << round << " " << i;
                ASSERT_EQ(slot.matched, n % 3 == 0) << round << " " << i;
            }
        }
        pipeline.reset();
    }
}

// A tree larger than the window of work ahead, in folders of many files and folders of
// none, so work runs ahead across folder ends.
void makeWideTree(TempTree &tree)
{
    int n = 0;
    for (const char *dir : { "", "a/", "a/b/", "a/b/c/", "d/", "e/f/", "e/g/" }) {
        const int count = std::string(dir).size() % 4 == 0 ? 90 : 7;
        for (int i = 0; i < count; ++i, ++n)
            tree.write(std::string(dir) + "f" + std::to_string(n) + ".txt", contentOf(n));
    }
    tree.mkdir("empty/inner");
}

TEST(FilePipeline, AWholeRunGivesTheSequentialRowsCountsAndFiles)
{
    TempTree tree;
    makeWideTree(tree);
    const std::vector<std::string> before = tree.allEntries();
    std::vector<std::string> texts;
    for (const std::string &entry : before)
        if (entry.ends_with(".txt"))
            texts.push_back(tree.read(entry));

    RunState state;
    test::RecordingSink sink;
    test::FakeFacts facts;
    ExecuteRun(test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "fish"), state, sink,
               facts);

    // Every row is a file that held the find text, in the order the walk visited them.
    const std::vector<std::string> visited = sink.visitedPaths();
    std::vector<std::string> expectedRows;
    for (const std::string &path : visited) {
        const std::string name = path.substr(path.rfind('/') + 1);
        const int n = std::stoi(name.substr(1));
        if (n % 3 == 0)
            expectedRows.push_back(path);
    }
    std::vector<std::string> rows;
    for (const ResultRow &row : sink.rows)
        rows.push_back(row.FolderPath + "/" + row.FileName);
    EXPECT_EQ(rows, expectedRows);
    EXPECT_EQ(state.ChangedCount, std::int64_t(expectedRows.size()));
    EXPECT_EQ(state.ScannedCount, std::int64_t(visited.size()));
    EXPECT_EQ(tree.allEntries(), before);
    EXPECT_TRUE(sink.failures.empty());
}

TEST(FilePipeline, StopAnywhereInAWideTreeLeavesEveryLaterFileUntouched)
{
    for (int stopAfter : { 1, 6, 63, 64, 65, 91, 97, 100, 150 }) {
        SCOPED_TRACE("stop after " + std::to_string(stopAfter));
        TempTree tree;
        makeWideTree(tree);
        const std::vector<std::string> before = tree.allEntries();

        RunState state;
        test::RecordingSink sink;
        int visited = 0;
        sink.afterPanel2 = [&](int) {
            if (sink.lastWasVisit && ++visited == stopAfter)
                StopRun(state);
        };
        test::FakeFacts facts;
        ExecuteRun(test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "fish"), state,
                   sink, facts);

        // Exactly the files visited before Stop were handled; no later one was written,
        // listed or counted, and no temporary file of the work done ahead is left.
        const std::vector<std::string> paths = sink.visitedPaths();
        ASSERT_EQ(paths.size(), std::size_t(stopAfter));
        const std::set<std::string> reached(paths.begin(), paths.end());
        std::int64_t matched = 0;
        for (const std::string &entry : before) {
            if (!entry.ends_with(".txt"))
                continue;
            const std::string name = entry.substr(entry.rfind('/') + 1);
            const int n = std::stoi(name.substr(1));
            const bool changed = reached.count(tree.path(entry)) && n % 3 == 0;
            matched += changed;
            EXPECT_EQ(tree.read(entry),
                      changed ? "file " + std::to_string(n) + " fish" : contentOf(n))
                << entry;
        }
        EXPECT_EQ(state.ChangedCount, matched);
        EXPECT_EQ(std::int64_t(sink.rows.size()), matched);
        EXPECT_EQ(state.ScannedCount, stopAfter);
        EXPECT_EQ(tree.allEntries(), before);
    }
}

// A rewrite finished for a batched sync is never renamed into place before it is durable:
// when nobody confirmed the batch, install() syncs the file itself, and a failing sync there
// leaves the original as it was.
TEST(FilePipeline, ARewriteLeftForABatchedSyncIsSyncedBeforeItsRename)
{
    TempTree tree;
    tree.write("a.txt", "cat");
    platform::FsError error;
    platform::Folder folder;
    ASSERT_TRUE(folder.open(tree.root(), error));
    for (const bool failing : { true, false }) {
        SCOPED_TRACE(failing ? "sync fails" : "sync works");
        platform::FileReader reader;
        ASSERT_TRUE(reader.read(folder, "a.txt", error)) << error.reason;
        platform::SafeRewrite rewrite;
        ASSERT_TRUE(rewrite.begin(folder, "a.txt", reader, error)) << error.reason;
        rewrite.append("dog");
        ASSERT_TRUE(rewrite.finish(error, platform::SyncMode::Later)) << error.reason;
        reader.close();
        platform::FailDevice device(platform::FaultOp::Sync, failing ? 1 : 1000, EIO);
        EXPECT_EQ(rewrite.install(error), !failing);
        EXPECT_EQ(device.calls(platform::FaultOp::Sync), 1) << "the install synced the file";
        EXPECT_EQ(tree.read("a.txt"), failing ? "cat" : "dog");
        EXPECT_EQ(tree.allEntries(), std::vector<std::string> { "a.txt" });
        error.clear();
    }
}

constexpr auto kRing = SyncBatcher::Engine::Ring;
constexpr auto kThreads = SyncBatcher::Engine::Threads;
// Every strategy, with io_uring and with its fallback, the thread pool.
constexpr std::pair<SyncBatcher::Strategy, SyncBatcher::Engine> kSyncWays[] = {
    { SyncBatcher::Strategy::EachFile, kRing }, { SyncBatcher::Strategy::EachFile, kThreads },
    { SyncBatcher::Strategy::Batches, kRing },  { SyncBatcher::Strategy::Batches, kThreads },
    { SyncBatcher::Strategy::Auto, kRing },     { SyncBatcher::Strategy::Auto, kThreads },
};

// Files synced one by one: a file whose sync fails is told as failed (its install then syncs
// it again and decides), the others as durable. In batches: every file of a batch is told
// the batch's outcome. Either way a file let go unwaited is never synced after it was let go,
// and with no thread every sync is the caller's.
TEST(SyncBatcher, EachFileIsToldTheOutcomeOfASyncThatCoveredIt)
{
    TempTree tree;
    std::vector<int> fds;
    for (int i = 0; i < 70; ++i) {
        tree.write("f" + std::to_string(i), "x");
        fds.push_back(::open(tree.path("f" + std::to_string(i)).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
    }
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0); // fsync of a pipe fails (EINVAL)
    for (const auto &[strategy, engine] : kSyncWays) {
        SCOPED_TRACE(std::to_string(int(strategy)) + (engine == kRing ? " ring" : " threads"));
        const bool oneByOne = strategy == SyncBatcher::Strategy::EachFile;
        SyncBatcher durability(3, strategy, engine);
        if (engine == kRing && !durability.usesRing())
            continue; // refused by this kernel: the threads are tested below
        std::vector<std::uint64_t> tickets;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            tickets.push_back(durability.syncFile(i == 7 && oneByOne ? pipe[0] : fds[i], 0, 1));
            ASSERT_NE(tickets.back(), 0u);
        }
        // Let go of every third one unwaited, out of order; its descriptor stays open only
        // until then.
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (i % 3 == 2)
                durability.withdraw(tickets[i]);
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (i % 3 != 2) {
                EXPECT_EQ(durability.wait(tickets[i]), !(i == 7 && oneByOne)) << i;
            }
        }
        EXPECT_FALSE(durability.wait(tickets[0])) << "told once; the caller syncs again";
        // Fewer than a batch, waited for: synced without more files coming.
        const std::uint64_t last = durability.syncFile(fds[0], 0, 1);
        EXPECT_TRUE(durability.wait(last));
        std::vector<platform::FsError> failures;
        durability.takeFailures(failures, true);
        EXPECT_TRUE(failures.empty()) << "file syncs are told by wait(), not as folder failures";
    }
    SyncBatcher none(0);
    EXPECT_EQ(none.syncFile(fds[0], 0, 1), 0u);
    platform::Folder folder;
    platform::FsError error;
    ASSERT_TRUE(folder.open(tree.root(), error));
    EXPECT_TRUE(none.syncFolder(folder, 0, error)) << error.reason;
    for (const int fd : fds)
        ::close(fd);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// Threads of this process that are not the kernel's io_uring workers.
std::size_t ownThreads()
{
    std::size_t count = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("iou-"))
            ++count;
    }
    return count;
}

// Broke: 32 threads of ours, one per sync under way, while other programs were writing. With
// io_uring the syncs stay under way at once, the waiting is the kernel's, and the batcher
// starts no more than its two threads.
TEST(SyncBatcher, SyncsUnderWayAtOnceTakeNoThreadEachThroughTheRing)
{
    TempTree tree;
    std::vector<platform::UniqueFd> files;
    for (int i = 0; i < 64; ++i) {
        tree.write("f" + std::to_string(i), std::string(4096, 'x'));
        files.emplace_back(::open(tree.path("f" + std::to_string(i)).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(files.back());
    }
    const std::size_t before = ownThreads();
    SyncBatcher durability(SyncBatcher::kDefaultThreads, SyncBatcher::Strategy::EachFile);
    if (!durability.usesRing())
        GTEST_SKIP() << "io_uring refused here";
    std::vector<std::uint64_t> tickets;
    for (const platform::UniqueFd &file : files)
        tickets.push_back(durability.syncFile(file.get(), 0, 4096));
    for (const std::uint64_t ticket : tickets)
        EXPECT_TRUE(durability.wait(ticket));
    EXPECT_LE(ownThreads(), before + 2);
}

// Folder syncs queued beyond the limit are made at once; those queued hold a duplicate, so the
// caller may close its folder; all are done before takeFailures(wait) returns.
TEST(SyncBatcher, FoldersQueuedOrSyncedAtOnceAreAllDoneBeforeTheEnd)
{
    TempTree tree;
    for (const std::size_t limit : { std::size_t(0), std::size_t(2), std::size_t(16) }) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        SyncBatcher durability;
        durability.setFolderLimit(limit);
        for (int i = 0; i < 10; ++i) {
            platform::Folder folder;
            platform::FsError error;
            ASSERT_TRUE(folder.open(tree.root(), error));
            EXPECT_TRUE(durability.syncFolder(folder, 0, error)) << error.reason;
        } // closed at once
        std::vector<platform::FsError> failures;
        durability.takeFailures(failures, true);
        EXPECT_TRUE(failures.empty());
    }
}

} // namespace
} // namespace orvane
