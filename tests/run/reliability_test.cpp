// Regression tests on real trees for what a writing run must keep: another name of a file
// guarded by a safety copy, and the replaced originals until their renames are durable.

#include "platform/fault_point.h"
#include "run/batch_run.h"
#include "tests/run/run_test_support.h"
#include "text/unified_diff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// Sets an environment variable for one test and puts it back after.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const char *value)
        : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

constexpr uid_t kNobody = 65534;
constexpr const char *kMark = "user.orvane-replace.of";

// The name a safety copy of `file` has in the state folder.
std::string stateCopyNameOf(const struct stat &file, const char *name)
{
    return std::to_string(file.st_dev) + "-" + std::to_string(file.st_ino) + "-" + name + ".orig";
}

// Makes `folder` with a copy named for the state folder after `f`, holding "cat".
std::string makeCopy(const std::string &folder, const struct stat &f)
{
    std::filesystem::create_directories(folder);
    const std::string copy = folder + "/" + stateCopyNameOf(f, "f.txt");
    std::ofstream(copy) << "cat";
    return copy;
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

// Broke (the other way round): the other name of a file cut short while rewritten in place,
// met by a run that never lists the copy's folder (a run over another part of the tree), was
// rewritten. The copy is now noted in the state folder by the file's identity.
TEST(Reliability, ASafetyCopyGuardsANameMetBeforeIt)
{
    TempTree tree;
    tree.mkdir("home");
    ScopedEnv home("HOME", tree.path("home").c_str());
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    const std::string old = "mixed " + std::string(std::size_t(1) << 20, 'o');
    tree.write("data/b/f.txt", old);
    tree.mkdir("data/a");
    ASSERT_EQ(::link(tree.path("data/b/f.txt").c_str(), tree.path("data/a/g.txt").c_str()), 0);

    // A run over data/b killed once the copy of f.txt was made, as it claimed the space to
    // overwrite the file in place.
    const pid_t child = ::fork();
    if (child == 0) {
        platform::setFaultHook([](platform::FaultOp op) {
            if (op == platform::FaultOp::Allocate)
                ::_exit(9);
            return 0;
        });
        RunState run;
        RecordingSink sink;
        FakeFacts facts;
        // Every name edited in place: the way a file with several names gets a safety copy.
        RunSettings settings
            = test::settingsFor(tree.path("data/b"), ActionKind::ReplaceWith, "mixed", "wholesome");
        settings.HardLinks = HardLinkMode::Through;
        ExecuteRun(settings, run, sink, facts);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "killed at the overwrite";

    RunState run;
    RecordingSink sink;
    FakeFacts facts;
    ExecuteRun(
        test::settingsFor(tree.path("data/a"), ActionKind::ReplaceWith, "mixed", "wholesome"), run,
        sink, facts);

    EXPECT_EQ(tree.read("data/a/g.txt"), old);
    const RunFailure *refused = failureAbout(sink, tree.path("data/a/g.txt"));
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->reason.find(tree.path("data/b/.f.txt.orvane-")), std::string::npos)
        << refused->reason;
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

// Broke: a run over the home folder with a mask that took in "*.orig" rewrote the safety
// copies in its own state folder, the only whole copy of a file cut short; and a safety copy
// moved elsewhere was edited like any file.
TEST(Reliability, TheStateFolderAndMarkedCopiesAreNeverEdited)
{
    TempTree tree;
    ScopedEnv home("HOME", tree.path("home").c_str());
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    const std::string copy = "home/.local/state/orvane-replace/2049-1311-notes.txt.orig";
    tree.write(copy, "cat, the old text");
    tree.write("notes.txt", "cat");
    tree.write("moved.orig", "cat, a copy moved away");
    const bool marked = ::setxattr(tree.path("moved.orig").c_str(), kMark, "1 2 3 4", 7, 0) == 0;

    RunState run;
    RecordingSink sink;
    FakeFacts facts;
    RunSettings settings = test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "dog");
    settings.Mask = "*.*";
    ExecuteRun(settings, run, sink, facts);

    EXPECT_EQ(tree.read(copy), "cat, the old text");
    EXPECT_EQ(tree.read("notes.txt"), "dog");
    if (marked) {
        EXPECT_EQ(tree.read("moved.orig"), "cat, a copy moved away");
        EXPECT_NE(failureAbout(sink, tree.path("moved.orig")), nullptr);
    }
}

// Broke: a copy in the state folder made a file refused "on account of" it whoever had put it
// there: another user's state folder (root with the HOME sudo leaves), a copy others may
// write, a state folder that is a link to someone else's, a stale copy whose inode number a
// newer file took. None of them is a copy of ours: the file is rewritten.
TEST(Reliability, OnlyTheUsersOwnStateCopiesOfThisVeryFileCount)
{
    struct Case
    {
        const char *name;
        // Makes the state folder under `home` with a copy for the file `f`.
        void (*plant)(const TempTree &tree, const struct stat &f);
    };
    const Case cases[] = {
        { "another user's home",
          [](const TempTree &tree, const struct stat &f) {
              const std::string copy = makeCopy(tree.path("home/.local/state/orvane-replace"), f);
              for (const char *part : { "home", "home/.local", "home/.local/state",
                                        "home/.local/state/orvane-replace" })
                  ASSERT_EQ(::chown(tree.path(part).c_str(), kNobody, kNobody), 0);
              ASSERT_EQ(::chown(copy.c_str(), kNobody, kNobody), 0);
          } },
        { "a copy others may write",
          [](const TempTree &tree, const struct stat &f) {
              const std::string copy = makeCopy(tree.path("home/.local/state/orvane-replace"), f);
              ASSERT_EQ(::chmod(copy.c_str(), 0666), 0);
          } },
        { "a state folder others may write",
          [](const TempTree &tree, const struct stat &f) {
              makeCopy(tree.path("home/.local/state/orvane-replace"), f);
              ASSERT_EQ(::chmod(tree.path("home/.local/state/orvane-replace").c_str(), 0777), 0);
          } },
        { "a state folder that is a link to another's",
          [](const TempTree &tree, const struct stat &f) {
              const std::string copy = makeCopy(tree.path("other"), f);
              ASSERT_EQ(::chown(tree.path("other").c_str(), kNobody, kNobody), 0);
              ASSERT_EQ(::chown(copy.c_str(), kNobody, kNobody), 0);
              std::filesystem::create_directories(tree.path("home/.local/state"));
              ASSERT_EQ(::symlink(tree.path("other").c_str(),
                                  tree.path("home/.local/state/orvane-replace").c_str()),
                        0);
          } },
        { "a stale copy of an older file with the same inode number",
          [](const TempTree &tree, const struct stat &f) {
              const std::string copy = makeCopy(tree.path("home/.local/state/orvane-replace"), f);
              const std::string other = std::to_string(f.st_dev) + " " + std::to_string(f.st_ino)
                  + " 1000000000 0"; // born long before f
              if (::setxattr(copy.c_str(), kMark, other.data(), other.size(), 0) != 0)
                  GTEST_SKIP() << "no user extended attributes here";
          } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.write("data/f.txt", "cat");
        tree.mkdir("home");
        ScopedEnv home("HOME", tree.path("home").c_str());
        ScopedEnv state("XDG_STATE_HOME", nullptr);
        c.plant(tree, tree.stat("data/f.txt"));
        if (::testing::Test::IsSkipped())
            return;
        const std::vector<std::string> before = tree.allEntries();

        RunState run;
        RecordingSink sink;
        FakeFacts facts;
        ExecuteRun(test::settingsFor(tree.path("data"), ActionKind::ReplaceWith, "cat", "dog"), run,
                   sink, facts);

        EXPECT_EQ(tree.read("data/f.txt"), "dog");
        EXPECT_TRUE(sink.failures.empty())
            << (sink.failures.empty() ? "" : sink.failures[0].reason);
        EXPECT_EQ(tree.allEntries(), before); // nothing made in anyone's home
    }
}

// A copy of the user's own, marked as this very file's, still keeps the run off it.
TEST(Reliability, TheUsersOwnStateCopyOfTheFileStillGuardsIt)
{
    TempTree tree;
    tree.write("data/f.txt", "cat");
    tree.mkdir("home");
    ScopedEnv home("HOME", tree.path("home").c_str());
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    const struct stat f = tree.stat("data/f.txt");
    tree.write("home/.local/state/orvane-replace/" + stateCopyNameOf(f, "f.txt"), "cat");

    RunState run;
    RecordingSink sink;
    FakeFacts facts;
    ExecuteRun(test::settingsFor(tree.path("data"), ActionKind::ReplaceWith, "cat", "dog"), run,
               sink, facts);

    EXPECT_EQ(tree.read("data/f.txt"), "cat");
    ASSERT_EQ(sink.failures.size(), 1u);
    EXPECT_NE(sink.failures[0].reason.find("safety copy"), std::string::npos);
}

// The diff of a file too large for its hunks to be held is made by the walk, streamed, and
// is the very diff a small file gets.
TEST(Reliability, ALargeFilesDiffIsStreamedAndExact)
{
    TempTree tree;
    std::string text;
    for (int i = 0; text.size() < (std::size_t(3) << 20); ++i)
        text += i % 7 == 0 ? "a cat line\n" : "another line\n";
    text += std::string(std::size_t(2) << 20, 'c') + " cat"; // a long last line, no line feed
    tree.write("big.txt", text);
    RunState state;
    RecordingSink sink;
    FakeFacts facts;
    RunSettings settings = test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "dog");
    settings.Preview = RunPreview::Diff;
    ExecuteRun(settings, state, sink, facts);

    std::string whole;
    DiffOutput built(text, whole);
    ActionRewriter(ActionKind::ReplaceWith, "cat", "dog", "").apply(text, built);
    built.finish();
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].first, "big.txt");
    EXPECT_TRUE(sink.changes[0].second == whole);
    EXPECT_EQ(tree.read("big.txt"), text); // a preview writes nothing
}

} // namespace
} // namespace orvane
