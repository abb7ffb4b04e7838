// Undo of the last writing run: every byte and attribute back, nothing named left anywhere,
// a file changed since the run left alone, Stop, and the spill path beyond the descriptors.

#include "run/undo_store.h"

#include "platform/fault_point.h"
#include "platform/file_system.h"
#include "run/batch_run.h"
#include "tests/run/run_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvane::test {
namespace {

struct UndoSink : RecordingSink
{
    void summary(const RunSummary &summary) override
    {
        if (summary.of != RunSummary::Of::Undo)
            return RecordingSink::summary(summary);
        restoredText = SummaryText(summary);
        restoredStopped = summary.stopped;
    }
    std::string restoredText;
    bool restoredStopped = false;
};

// What a test compares: content, mode, owner and one extended attribute of every file.
struct FileState
{
    std::string bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string xattr;
    bool operator==(const FileState &) const = default;
};

std::string userXattr(const std::string &path)
{
    char value[256];
    const ssize_t size = ::lgetxattr(path.c_str(), "user.orvane", value, sizeof value);
    return size < 0 ? std::string("-") : std::string(value, std::size_t(size));
}

std::map<std::string, FileState> snapshot(const TempTree &tree)
{
    std::map<std::string, FileState> files;
    for (const std::string &entry : tree.allEntries()) {
        const struct stat info = tree.lstat(entry);
        if (!S_ISREG(info.st_mode))
            continue;
        files[entry] = { tree.read(entry), info.st_mode, info.st_uid, info.st_gid,
                         userXattr(tree.path(entry)) };
    }
    return files;
}

// Keeps safety copies, spill files and anything else of ours in a folder the test can list.
class StateFolder
{
public:
    StateFolder()
    {
        const char *old = std::getenv("XDG_STATE_HOME");
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_STATE_HOME", m_tree.root().c_str(), 1);
    }
    ~StateFolder()
    {
        if (m_old)
            ::setenv("XDG_STATE_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> found;
        for (const std::string &entry : m_tree.allEntries()) {
            if (!S_ISDIR(m_tree.lstat(entry).st_mode))
                found.push_back(entry);
        }
        return found;
    }

private:
    TempTree m_tree;
    std::optional<std::string> m_old;
};

void write(const TempTree &tree, const std::string &name, const std::string &bytes,
           mode_t mode = 0644)
{
    tree.write(name, bytes);
    ::chmod(tree.path(name).c_str(), mode);
}

// A tree whose files take both ways of rewriting: renamed over (plain files) and in place
// (a file with a second hard link), with modes, an xattr, CRLF, NUL and invalid UTF-8.
void fillMixedTree(const TempTree &tree)
{
    write(tree, "a.txt", "one foo\ntwo foo\n");
    write(tree, "crlf.txt", "x\r\nfoo\r\ny\r\n", 0640);
    write(tree, "sub/bin.txt", std::string("\0foo\xff\xfe", 6) + "foo", 0600);
    write(tree, "sub/linked.txt", "foo linked\n", 0664);
    ASSERT_EQ(::link(tree.path("sub/linked.txt").c_str(), tree.path("sub/second.dat").c_str()), 0);
    write(tree, "sub/deeper/x.txt", "no match here\n");
    ::setxattr(tree.path("a.txt").c_str(), "user.orvane", "kept", 4, 0);
}

std::vector<std::string> runReplace(const TempTree &tree, UndoStore &store, RunState &state,
                                    UndoSink &sink)
{
    FakeFacts facts;
    BeginRun(state);
    // The NUL file and the linked file are taken on purpose: both ways of rewriting are held.
    RunSettings settings = settingsFor(tree.root(), ActionKind::ReplaceWith, "foo", "BAR");
    settings.IncludeBinary = true;
    settings.HardLinks = HardLinkMode::Through;
    WalkRun(settings, state, sink, facts, &store);
    return tree.allEntries();
}

TEST(UndoStore, UndoGivesEveryFileItsBytesAndAttributesBackAndLeavesNothingNamed)
{
    const StateFolder state;
    TempTree tree;
    fillMixedTree(tree);
    const auto before = snapshot(tree);
    const auto entriesBefore = tree.allEntries();
    const std::size_t openBefore = platform::openDescriptorCount();

    UndoStore store;
    RunState run;
    UndoSink sink;
    EXPECT_EQ(runReplace(tree, store, run, sink), entriesBefore) << "no named file left";
    EXPECT_TRUE(state.files().empty()) << "nothing in the state folder";
    ASSERT_TRUE(sink.failures.empty()) << sink.failures[0].path << sink.failures[0].reason;
    EXPECT_EQ(tree.read("crlf.txt"), "x\r\nBAR\r\ny\r\n");
    EXPECT_EQ(tree.read("sub/second.dat"), "BAR linked\n");
    const UndoStore::Totals held = store.totals();
    EXPECT_EQ(held.files, 4u);
    EXPECT_EQ(held.bytes, 16u + 11u + 9u + 11u);
    EXPECT_EQ(held.spilled, 0u);

    // Show Changes' hunks: the run's edits over the content it read, CR kept in its line.
    std::string hunks;
    platform::FsError error;
    ASSERT_TRUE(store.changesOf(tree.root(), "crlf.txt", hunks, error)) << error.reason;
    EXPECT_NE(hunks.find("-foo\r\n+BAR\r\n"), std::string::npos) << hunks;
    EXPECT_FALSE(store.changesOf(tree.root(), "nothing.txt", hunks, error));

    UndoSink undone;
    BeginRun(run);
    store.undo(run, undone, FakeFacts());
    ASSERT_TRUE(undone.failures.empty()) << undone.failures[0].reason;
    EXPECT_EQ(undone.restoredText, "Restored 4 files in 4 files");
    EXPECT_EQ(undone.rows.size(), 4u);
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_EQ(tree.allEntries(), entriesBefore);
    EXPECT_EQ(tree.lstat("sub/linked.txt").st_ino, tree.lstat("sub/second.dat").st_ino)
        << "hard links stay one file";
    EXPECT_TRUE(state.files().empty());
    // Nothing more to undo, and every descriptor it held is closed (what it let go closes on
    // the store's threads, after the undo returned: waited for here).
    EXPECT_TRUE(store.empty());
    for (int wait = 0; wait < 1000 && platform::openDescriptorCount() != openBefore; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(platform::openDescriptorCount(), openBefore);
    EXPECT_FALSE(store.changesOf(tree.root(), "crlf.txt", hunks, error));
}

TEST(UndoStore, FileChangedSinceTheRunIsReportedAndKept)
{
    TempTree tree;
    write(tree, "a.txt", "foo a\n");
    write(tree, "b.txt", "foo b\n");
    write(tree, "c.txt", "foo c\n");
    UndoStore store;
    RunState run;
    UndoSink sink;
    runReplace(tree, store, run, sink);
    // Edited by someone else, with its size kept; another one merely touched (chmod).
    tree.write("b.txt", "BAR B\n");
    ::chmod(tree.path("c.txt").c_str(), 0600);

    UndoSink undone;
    BeginRun(run);
    store.undo(run, undone, FakeFacts());
    ASSERT_EQ(undone.failures.size(), 2u);
    std::vector<std::string> reported;
    for (const RunFailure &failure : undone.failures) {
        reported.push_back(failure.path);
        EXPECT_EQ(failure.reason, "changed since the run: not restored");
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string> { tree.path("b.txt"), tree.path("c.txt") }));
    EXPECT_EQ(tree.read("a.txt"), "foo a\n");
    EXPECT_EQ(tree.read("b.txt"), "BAR B\n");
    EXPECT_EQ(tree.read("c.txt"), "BAR c\n");
    EXPECT_EQ(undone.restoredText, "Restored 1 files in 3 files");
}

// Far more files than the descriptors the store may hold: the contents go to one unnamed
// spill file and the folders are found again by path, checked to be the same folders.
void fillSixFolders(const TempTree &tree)
{
    for (int folder = 0; folder < 6; ++folder) {
        for (int file = 0; file < 10; ++file) {
            write(tree, "d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt",
                  std::string(std::size_t(file * 700), 'x') + "foo" + std::to_string(file));
        }
    }
}

TEST(UndoStore, BeyondItsDescriptorsItSpillsAndStaysExact)
{
    const StateFolder state;
    TempTree tree;
    fillSixFolders(tree);
    const auto before = snapshot(tree);
    const auto entriesBefore = tree.allEntries();
    UndoStore store;
    store.limitDescriptors(1); // the spill file's only
    RunState run;
    UndoSink sink;
    EXPECT_EQ(runReplace(tree, store, run, sink), entriesBefore);
    EXPECT_TRUE(state.files().empty()) << "the spill file has no name";
    const UndoStore::Totals held = store.totals();
    EXPECT_EQ(held.files, 60u);
    EXPECT_EQ(held.descriptors, 1u);
    EXPECT_EQ(held.spilled, 60u);

    // A folder swapped for another one at the same path is not written in.
    fs::rename(tree.path("d3"), tree.path("d3-moved"));
    fs::create_directory(tree.path("d3"));
    UndoSink undone;
    BeginRun(run);
    store.undo(run, undone, FakeFacts());
    ASSERT_EQ(undone.failures.size(), 10u);
    EXPECT_NE(undone.failures[0].reason.find("no longer the folder the run wrote in"),
              std::string::npos)
        << undone.failures[0].reason;
    EXPECT_EQ(undone.restoredText, "Restored 50 files in 60 files");
    fs::remove(tree.path("d3"));
    fs::rename(tree.path("d3-moved"), tree.path("d3"));
    auto after = snapshot(tree);
    for (int file = 0; file < 10; ++file) {
        const std::string name = "d3/f" + std::to_string(file) + ".txt";
        EXPECT_NE(after[name].bytes, before.at(name).bytes);
        after[name] = before.at(name);
    }
    EXPECT_EQ(after, before);
}

// Some contents held by their descriptors, the rest spilled: each read back from its own place.
TEST(UndoStore, HeldAndSpilledContentsMixExactly)
{
    const StateFolder state;
    TempTree tree;
    fillSixFolders(tree);
    const auto before = snapshot(tree);
    UndoStore store;
    store.limitDescriptors(6); // the first folder and four contents, then the spill file
    RunState run;
    UndoSink sink;
    runReplace(tree, store, run, sink);
    const UndoStore::Totals held = store.totals();
    EXPECT_EQ(held.files, 60u);
    EXPECT_EQ(held.spilled, 56u);
    EXPECT_EQ(held.descriptors, 6u);
    UndoSink undone;
    BeginRun(run);
    store.undo(run, undone, FakeFacts());
    EXPECT_TRUE(undone.failures.empty());
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_TRUE(state.files().empty());
}

// Show Changes takes what it reads under the lock and reads without it: what it took stays
// readable and exact after the store let go of everything (the next run began), from a held
// descriptor and from the spill file alike, and it closes with what it took.
TEST(UndoStore, ChangesTakenStayExactAfterTheStoreLetsGo)
{
    const StateFolder state;
    TempTree tree;
    fillSixFolders(tree);
    const std::size_t openBefore = platform::openDescriptorCount();
    UndoStore store;
    store.limitDescriptors(6); // four contents held by their descriptors, the rest spilled
    RunState run;
    UndoSink sink;
    runReplace(tree, store, run, sink);
    ASSERT_EQ(store.totals().spilled, 56u);
    {
        std::vector<std::pair<std::string, UndoStore::HeldContent>> taken;
        for (int folder = 0; folder < 6; ++folder) {
            for (int file = 0; file < 10; ++file) {
                UndoStore::HeldContent held;
                platform::FsError error;
                ASSERT_TRUE(store.takeHeld(tree.path("d" + std::to_string(folder)),
                                           "f" + std::to_string(file) + ".txt", held, error))
                    << error.reason;
                taken.emplace_back(std::string(std::size_t(file * 700), 'x') + "BAR"
                                       + std::to_string(file),
                                   std::move(held));
            }
        }
        store.beginRun(settingsFor(tree.root(), ActionKind::ReplaceWith, "x", "y"));
        EXPECT_EQ(store.totals().descriptors, 0u);
        for (const auto &[written, held] : taken) {
            std::string hunks;
            platform::FsError error;
            ASSERT_TRUE(UndoStore::changesFrom(held, hunks, error)) << error.reason;
            EXPECT_NE(hunks.find("\n+" + written + "\n"), std::string::npos) << hunks;
        }
        // Told to give up: no hunks and no error, the result being unwanted.
        const std::atomic<bool> stop { false };
        std::string hunks = "left";
        platform::FsError error;
        EXPECT_FALSE(UndoStore::changesFrom(taken.back().second, hunks, error, &stop));
        EXPECT_TRUE(hunks.empty());
        EXPECT_FALSE(error.failed());
    }
    EXPECT_EQ(platform::openDescriptorCount(), openBefore) << "what was taken is closed with it";
}

// Stopped at each point of the run, the undo takes back exactly what was written; an undo
// stopped before its first file leaves everything to undo later.
TEST(UndoStore, UndoAfterStopTakesBackExactlyWhatWasWritten)
{
    for (int stopAfter = 1; stopAfter <= 4; ++stopAfter) {
        TempTree tree;
        for (int i = 0; i < 4; ++i)
            write(tree, "f" + std::to_string(i) + ".txt", "foo " + std::to_string(i));
        const auto before = snapshot(tree);
        UndoStore store;
        RunState run;
        UndoSink sink;
        int visited = 0;
        sink.afterPanel2 = [&](int) {
            if (sink.lastWasVisit && ++visited == stopAfter)
                StopRun(run);
        };
        runReplace(tree, store, run, sink);
        std::size_t changed = 0;
        for (const auto &[name, file] : snapshot(tree))
            changed += file.bytes != before.at(name).bytes ? 1 : 0;
        EXPECT_EQ(store.totals().files, changed) << "stop after " << stopAfter;

        UndoSink stopped;
        BeginRun(run);
        StopRun(run);
        store.undo(run, stopped, FakeFacts());
        EXPECT_TRUE(stopped.restoredStopped);
        EXPECT_EQ(store.totals().files, changed);

        UndoSink undone;
        BeginRun(run);
        store.undo(run, undone, FakeFacts());
        EXPECT_EQ(snapshot(tree), before) << "stop after " << stopAfter;
        EXPECT_TRUE(store.empty());
    }
}

// An undo's sink may stop it as a run's may: the stop reaches the undo it reports on, and
// what it did not give back can still be undone.
TEST(UndoStore, ASinkStopsTheUndoItIsAttachedTo)
{
    TempTree tree;
    for (int i = 0; i < 4; ++i)
        write(tree, "f" + std::to_string(i) + ".txt", "foo " + std::to_string(i));
    const auto before = snapshot(tree);
    UndoStore store;
    RunState run;
    UndoSink sink;
    runReplace(tree, store, run, sink);

    UndoSink stopping;
    bool stopped = false;
    stopping.afterPanel2 = [&](int) { stopped = stopped || stopping.stopAttachedRun(); };
    BeginRun(run);
    store.undo(run, stopping, FakeFacts());
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(run.Running);

    UndoSink undone;
    BeginRun(run);
    store.undo(run, undone, FakeFacts());
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_TRUE(store.empty());
}

// Broke: an undo whose every file failed on a full disk reported the failures, left the files
// intact, and then let go of the old contents: the menu item greyed out, no retry possible.
TEST(UndoStore, AnUndoThatFailedOnAFullDiskCanBeTriedAgain)
{
    TempTree tree;
    for (int i = 0; i < 3; ++i)
        write(tree, "f" + std::to_string(i) + ".txt", "foo " + std::to_string(i));
    const auto before = snapshot(tree);
    UndoStore store;
    RunState run;
    UndoSink sink;
    runReplace(tree, store, run, sink);
    const auto after = snapshot(tree);

    {
        const platform::FailDevice full(platform::FaultOp::Write, 1, ENOSPC, true);
        UndoSink failed;
        BeginRun(run);
        store.undo(run, failed, FakeFacts());
        EXPECT_EQ(failed.failures.size(), 3u);
    }
    EXPECT_EQ(snapshot(tree), after) << "nothing restored, nothing lost";
    EXPECT_FALSE(store.empty());
    EXPECT_EQ(store.totals().files, 3u);

    UndoSink undone;
    BeginRun(run);
    store.undo(run, undone, FakeFacts());
    EXPECT_TRUE(undone.failures.empty());
    EXPECT_EQ(undone.restoredText, "Restored 3 files in 3 files");
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_TRUE(store.empty());
}

// Just Find writes nothing and leaves the undo alone; the next writing run releases it first.
TEST(UndoStore, OnlyTheNextWritingRunReleasesIt)
{
    TempTree tree;
    write(tree, "a.txt", "foo");
    write(tree, "b.txt", "other");
    UndoStore store;
    RunState run;
    UndoSink sink;
    runReplace(tree, store, run, sink);
    ASSERT_EQ(store.totals().files, 1u);

    FakeFacts facts;
    BeginRun(run);
    WalkRun(settingsFor(tree.root(), ActionKind::JustFind, "BAR"), run, sink, facts, &store);
    EXPECT_EQ(store.totals().files, 1u);

    BeginRun(run);
    WalkRun(settingsFor(tree.root(), ActionKind::ReplaceWith, "other", "more"), run, sink, facts,
            &store);
    EXPECT_EQ(store.totals().files, 1u);
    UndoSink undone;
    BeginRun(run);
    store.undo(run, undone, facts);
    EXPECT_EQ(tree.read("a.txt"), "BAR") << "the first run is no longer held";
    EXPECT_EQ(tree.read("b.txt"), "other");
}

} // namespace
} // namespace orvane::test

namespace orvane::test {
namespace {

// Broke: the undo told a file visited before its batch of 64 was installed, so after a Stop
// status panel 2 (the count of the last file visited) showed up to 64 fewer files than had
// their content back.
TEST(UndoStore, CountAfterStopIsWhatReallyCameBack)
{
    TempTree tree;
    for (int i = 0; i < 150; ++i)
        write(tree, "d" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".txt",
              "foo " + std::to_string(i));
    const auto before = snapshot(tree);
    UndoStore store;
    RunState run;
    UndoSink sink;
    runReplace(tree, store, run, sink);
    ASSERT_EQ(store.totals().files, 150u);

    for (const int stopAfter : { 1, 7, 70 }) {
        UndoSink undone;
        undone.afterPanel2 = [&](int updates) {
            if (updates == stopAfter)
                StopRun(run);
        };
        BeginRun(run);
        const std::size_t backBefore = 150 - store.totals().files;
        store.undo(run, undone, FakeFacts());
        std::size_t back = 0;
        for (const auto &[name, file] : snapshot(tree))
            back += file.bytes == before.at(name).bytes ? 1 : 0;
        EXPECT_TRUE(undone.restoredStopped) << "stop after " << stopAfter;
        EXPECT_EQ(undone.panel2, std::to_string(back - backBefore)) << "stop after " << stopAfter;
        EXPECT_EQ(undone.rows.size(), back - backBefore);
        EXPECT_EQ(store.totals().files, 150 - back) << "the rest stays held";
    }
    UndoSink rest;
    BeginRun(run);
    store.undo(run, rest, FakeFacts());
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_TRUE(store.empty());
}

// Broke: a writing run that wrote nothing (its text found nowhere) threw the held undo away.
TEST(UndoStore, AWritingRunThatWritesNothingKeepsTheLastUndo)
{
    TempTree tree;
    write(tree, "a.txt", "foo a\n");
    write(tree, "b.txt", "foo b\n");
    UndoStore store;
    RunState run;
    UndoSink sink;
    runReplace(tree, store, run, sink);
    ASSERT_EQ(store.totals().files, 2u);

    FakeFacts facts;
    BeginRun(run);
    WalkRun(settingsFor(tree.root(), ActionKind::ReplaceWith, "nowhere", "x"), run, sink, facts,
            &store);
    EXPECT_EQ(store.totals().files, 2u);
    std::string hunks;
    platform::FsError error;
    ASSERT_TRUE(store.changesOf(tree.root(), "a.txt", hunks, error)) << error.reason;
    EXPECT_NE(hunks.find("-foo a\n+BAR a\n"), std::string::npos) << "the held run's changes";

    UndoSink undone;
    BeginRun(run);
    store.undo(run, undone, facts);
    EXPECT_EQ(undone.restoredText, "Restored 2 files in 2 files");
    EXPECT_EQ(tree.read("a.txt"), "foo a\n");
    EXPECT_EQ(tree.read("b.txt"), "foo b\n");
}

} // namespace
} // namespace orvane::test
