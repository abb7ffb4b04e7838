// The built program under the limits a real machine sets (`ulimit -n`, `ulimit -v`): it
// works slower within them, and never fails a file or aborts for want of a descriptor, a
// thread or memory.

#include "tests/run/run_test_support.h"
#include "tests/support/program_run.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane {
namespace {

using test::TempTree;

using Limited = test::ProgramResult;

// Runs the program replacing "cat" by "dog" under `root`, with `resource` limited to `value`
// (soft and hard, as `ulimit` sets them).
Limited runLimited(const std::string &root, int resource, rlim_t value)
{
    // A file with several names is edited in place (every name), the way that needs the
    // most descriptors; plain files are not affected by it.
    return test::runCli({ "--path", root, "--mask", "*.txt", "--find", "cat", "--text", "dog",
                          "--paths", "--hard-links=through" },
                        test::ProgramOptions::limited(resource, value));
}

void writeQuickly(const std::string &path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

// Folders `levels` deep with `fanOut` subfolders each and `files` files in every folder;
// returns the files, relative to the root.
std::vector<std::string> makeTree(const TempTree &tree, const std::string &at, int levels,
                                  int fanOut, int files)
{
    std::vector<std::string> made;
    if (!at.empty())
        tree.mkdir(at);
    for (int i = 0; i < files; ++i) {
        made.push_back((at.empty() ? "" : at + "/") + "f" + std::to_string(i) + ".txt");
        writeQuickly(tree.path(made.back()), "a cat " + std::to_string(i));
    }
    if (levels > 0) {
        for (int d = 0; d < fanOut; ++d) {
            const std::vector<std::string> below
                = makeTree(tree, (at.empty() ? "" : at + "/") + "d" + std::to_string(d), levels - 1,
                           fanOut, files);
            made.insert(made.end(), below.begin(), below.end());
        }
    }
    return made;
}

// A folder on tmpfs, removed with all it holds when the test leaves; no path where none can
// be made there.
struct MemoryFolder
{
    std::optional<TempTree> tree;
    std::string path;
    MemoryFolder()
    {
        try {
            path = tree.emplace("/dev/shm").root();
        } catch (const std::exception &) {
        }
    }
};

// A chain of folders `levels` deep under `root`: in each, `files` files, a side folder with
// `files` more, and the next level. Walking back up past each side folder makes the walk
// reopen the ancestors it had to close on the way down.
std::vector<std::string> makeComb(const std::string &root, int levels, int files)
{
    std::vector<std::string> made;
    std::string folder;
    for (int level = 0; level < levels; ++level) {
        folder += (folder.empty() ? "" : "/") + std::string("c") + std::to_string(level);
        for (const std::string &in : { folder, folder + "/side" }) {
            EXPECT_EQ(::mkdir((root + "/" + in).c_str(), 0755), 0) << in;
            for (int i = 0; i < files; ++i) {
                made.push_back(in + "/f" + std::to_string(i) + ".txt");
                writeQuickly(root + "/" + made.back(), "a cat " + std::to_string(i));
            }
        }
    }
    return made;
}

// Broke: "Too many open files". With 100,000 files in one folder at `ulimit -n 4096`, 56,463
// files failed (replaced originals queued for closing without a bound); at `ulimit -n 20`
// whole folders were skipped (and 411 of 800 files failed at `ulimit -n 24`). Every file
// is now rewritten, only slower.
TEST(CliLimits, FewDescriptorsMakeTheRunSlowerNeverFailAFileOrFolder)
{
    struct Case
    {
        const char *name;
        rlim_t descriptors;
        int levels, fanOut, files;
        bool comb = false; // makeComb(levels, files) in place of makeTree
    };
    const Case cases[] = {
        // Many more files than descriptors, in one folder (fewer than 20,000: this disk is
        // mounted with `discard` and takes long to remove many).
        { "800 files in one folder, ulimit -n 24", 24, 0, 0, 800 },
        { "40 folders four deep, ulimit -n 20", 20, 3, 3, 3 },
        // Broke: the walk held a descriptor for every level on its way down, outside the
        // budget: at `ulimit -n 20` a tree 13 or more levels deep failed at its deepest files
        // and folders. It now closes the oldest and reopens them, checked, coming back.
        { "30 levels deep, ulimit -n 20", 20, 30, 0, 2, true },
        { "30 levels deep, ulimit -n 64 (some levels held)", 64, 30, 0, 2, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        // Many folders are made and removed on tmpfs in a moment, on this disk slowly.
        const MemoryFolder memory;
        const std::string root = c.comb && !memory.path.empty() ? memory.path : tree.root();
        const std::vector<std::string> files = c.comb
            ? makeComb(root, c.levels, c.files)
            : makeTree(tree, "", c.levels, c.fanOut, c.files);
        const Limited run = runLimited(root, RLIMIT_NOFILE, c.descriptors);
        EXPECT_EQ(run.status, 0);
        // With --paths the summary goes to standard error, and it is all that does.
        EXPECT_EQ(run.err,
                  "Replaced " + std::to_string(files.size()) + " files in "
                      + std::to_string(files.size()) + " files\n");
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), std::ptrdiff_t(files.size()));
        std::size_t rewritten = 0;
        for (const std::string &file : files)
            rewritten += test::readWholeFile(root + "/" + file).starts_with("a dog ") ? 1 : 0;
        EXPECT_EQ(rewritten, files.size());
    }
}

// Broke: at the lowest `ulimit -n` where plain files were all rewritten, every file with a
// second hard link failed with "Too many open files" (its in-place rewrite held the
// temporary file, the original and the safety copy at once). The floor is now the same.
TEST(CliLimits, HardLinkedFilesNeedNoMoreDescriptorsThanPlainOnes)
{
    const auto allRewritten = [](bool linked, rlim_t descriptors) {
        TempTree tree;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            tree.write(name, "a cat");
            if (linked) {
                EXPECT_EQ(
                    ::link(tree.path(name).c_str(), tree.path("g" + std::to_string(i)).c_str()), 0);
            }
        }
        const Limited run = runLimited(tree.root(), RLIMIT_NOFILE, descriptors);
        return run.status == 0 && run.err == "Replaced 4 files in 4 files\n";
    };
    rlim_t floor = 4;
    while (floor < 32 && !allRewritten(false, floor))
        ++floor;
    ASSERT_LT(floor, 32u);
    EXPECT_TRUE(allRewritten(true, floor)) << "ulimit -n " << floor;
}

// Broke: --diff of a 40 MiB file of one line took 509 MiB (12.7 times the file): the hunks
// were built whole, then copied twice. They are now streamed: the run takes the file's size
// and a few MiB. (The process's own base, a dry run of the same file, is the yardstick.)
TEST(CliLimits, DiffOfAHugeLineTakesAboutTheFilesSize)
{
    TempTree tree;
    std::string line;
    line.reserve(std::size_t(40) << 20);
    while (line.size() < (std::size_t(40) << 20))
        line += "a cat and a dog ";
    tree.write("one.txt", line);
    const auto peakKiB = [&](const char *preview) {
        const test::ProgramResult run
            = test::runCli({ "--path", tree.root(), "--find", "cat", "--text", "lion", preview },
                           test::ProgramOptions::outputDiscarded());
        EXPECT_EQ(run.status, 0) << preview;
        return run.peakKiB;
    };
    const std::size_t base = peakKiB("--dry-run");
    const std::size_t diff = peakKiB("--diff");
    EXPECT_LT(diff, base + 16 * 1024) << "dry run " << base << " KiB, diff " << diff << " KiB";
}

// Broke: the folders that links of a queued folder lead into took a descriptor each, outside
// the budget: with links into many folders at a low `ulimit -n`, links failed with "Too many
// open files". Those beyond the budget's share are now followed when the walk gets there.
TEST(CliLimits, LinksIntoManyFoldersNeverFailForWantOfDescriptors)
{
    constexpr int kLinks = 60;
    for (const rlim_t descriptors : { rlim_t(20), rlim_t(64) }) {
        SCOPED_TRACE("ulimit -n " + std::to_string(descriptors));
        TempTree tree;
        tree.mkdir("links");
        for (int i = 0; i < kLinks; ++i) {
            const std::string n = std::to_string(i);
            tree.mkdir("t" + n);
            // Only the links pass the mask: each file is reached through its link.
            writeQuickly(tree.path("t" + n + "/f.dat"), "a cat " + n);
            ASSERT_EQ(::symlink(("../t" + n + "/f.dat").c_str(),
                                tree.path("links/l" + n + ".txt").c_str()),
                      0);
        }
        // A link followed late still refuses a file with a safety copy beside it.
        tree.mkdir("g");
        writeQuickly(tree.path("g/f.dat"), "a cat");
        writeQuickly(tree.path("g/.f.dat.orvane-k3x9q2ab.orig"), "a cat");
        ASSERT_EQ(::symlink("../g/f.dat", tree.path("links/guarded.txt").c_str()), 0);

        const Limited run = runLimited(tree.root(), RLIMIT_NOFILE, descriptors);
        EXPECT_EQ(run.status, 2); // a file refused
        EXPECT_TRUE(run.err.ends_with("Replaced " + std::to_string(kLinks) + " files in "
                                      + std::to_string(kLinks + 1) + " files\n"))
            << run.err;
        EXPECT_NE(run.err.find(tree.path("links/guarded.txt")
                               + ": not touched: the file it leads to has a safety copy"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("Too many open files"), std::string::npos) << run.err;
        EXPECT_EQ(tree.read("g/f.dat"), "a cat");
        for (int i = 0; i < kLinks; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(tree.read("t" + n + "/f.dat"), "a dog " + n);
            EXPECT_TRUE(S_ISLNK(tree.lstat("links/l" + n + ".txt").st_mode));
        }
    }
}

// The limit as a user meets it: 20,000 files in one folder at `ulimit -n 256` (before the
// budget, most of them failed with "Too many open files"). On tmpfs, where making and
// removing that many files takes a moment, not the minute a disk mounted with `discard` does.
TEST(CliLimits, TwentyThousandFilesInOneFolderAtUlimit256)
{
    const MemoryFolder folder;
    if (folder.path.empty())
        GTEST_SKIP() << "no tmpfs at /dev/shm to make the files on";
    constexpr int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i)
        writeQuickly(folder.path + "/f" + std::to_string(i) + ".txt", "a cat");
    const Limited run = runLimited(folder.path, RLIMIT_NOFILE, 256);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Replaced 20000 files in 20000 files\n");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), kFiles);
    int rewritten = 0;
    for (int i = 0; i < kFiles; ++i)
        rewritten += test::readWholeFile(folder.path + "/f" + std::to_string(i) + ".txt") == "a dog"
            ? 1
            : 0;
    EXPECT_EQ(rewritten, kFiles);
}

// Broke: under `ulimit -v 150000` the program aborted (std::system_error, then "terminate
// called recursively") before touching a file: each thread started took address space
// the run then lacked. It now starts only the threads that leave room, and does the work.
TEST(CliLimits, LittleAddressSpaceMeansFewerThreadsNeverAnAbort)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than any such limit allows";
#else
    TempTree tree;
    const std::vector<std::string> files = makeTree(tree, "", 2, 3, 5);
    const Limited run = runLimited(tree.root(), RLIMIT_AS, rlim_t(150000) * 1024);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "Replaced " + std::to_string(files.size()) + " files in "
                  + std::to_string(files.size()) + " files\n");
    std::size_t rewritten = 0;
    for (const std::string &file : files)
        rewritten += tree.read(file).starts_with("a dog ") ? 1 : 0;
    EXPECT_EQ(rewritten, files.size());
#endif
}

} // namespace
} // namespace orvane
