// What a run leaves alone on the trees people really have: binary files, version-control
// folders, what ignore files exclude, and the other names of a hard-linked file. Each skip is
// told by cause.

#include "run/batch_run.h"
#include "tests/run/ignore_oracle.h"
#include "tests/run/run_test_support.h"
#include "text/text_rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::FakeFacts;
using test::RecordingSink;
using test::TempTree;

constexpr std::string_view kUrl = "http://old.example/";

// Real files of the kinds a `*.*` run meets, each holding the find text in its bytes, made
// by Python's own libraries (zlib, gzip, zipfile, py_compile) so they are what tools write.
constexpr const char *kMakeSamples = R"PY(
import gzip, io, os, py_compile, struct, sys, zipfile, zlib
out = sys.argv[1]; url = b"http://old.example/"
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)) \
    + chunk(b"tEXt", b"Source\0" + url) + chunk(b"IDAT", zlib.compress(b"\0\0")) + chunk(b"IEND", b"")
open(os.path.join(out, "logo.png"), "wb").write(png)
gif = b"GIF89a\x01\x00\x01\x00\x00\x00\x00" + b"\x21\xfe" + bytes([len(url)]) + url + b"\x00" \
    + b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b"
open(os.path.join(out, "dot.gif"), "wb").write(gif)
buf = io.BytesIO()
with gzip.GzipFile(filename="page.html", mode="wb", fileobj=buf, compresslevel=0, mtime=1700000000) as z:
    z.write(b"<a href=\"" + url + b"\">x</a>\n")
open(os.path.join(out, "page.html.gz"), "wb").write(buf.getvalue())
with zipfile.ZipFile(os.path.join(out, "site.zip"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("index.html", b"<a href=\"" + url + b"\">x</a>\n")
src = os.path.join(out, "mod_src.py"); open(src, "w").write("URL = %r\n" % url.decode())
py_compile.compile(src, cfile=os.path.join(out, "mod.pyc")); os.remove(src)
open(os.path.join(out, "doc.pdf"), "wb").write(b"%PDF-1.4\n1 0 obj << /URI (" + url + b") >> endobj\ntrailer << >>\n%%EOF\n")
)PY";

const char *const kSamples[]
    = { "logo.png", "dot.gif", "page.html.gz", "site.zip", "mod.pyc", "doc.pdf", "prog" };

// Made once, then written into each test's tree.
const std::map<std::string, std::string> &sampleBytes()
{
    static const std::map<std::string, std::string> samples = [] {
        std::map<std::string, std::string> bytes;
        const TempTree made;
        const std::string script = made.path("make_samples.py");
        std::ofstream(script) << kMakeSamples;
        const std::string command = "python3 " + script + " " + made.root();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        for (const char *name : kSamples) {
            if (std::string_view(name) != "prog")
                bytes[name] = made.read(name);
        }
        // A program with the text among its strings, as a shared library holds its URLs.
        std::ifstream program("/usr/bin/true", std::ios::binary);
        const std::string code((std::istreambuf_iterator<char>(program)),
                               std::istreambuf_iterator<char>());
        EXPECT_GT(code.size(), 1000u);
        bytes["prog"] = code + std::string(kUrl) + '\0';
        return bytes;
    }();
    return samples;
}

void makeSamples(const TempTree &tree)
{
    for (const auto &[name, bytes] : sampleBytes())
        tree.write(name, bytes);
}

std::map<std::string, std::string> contents(const TempTree &tree, const char *const *names,
                                            std::size_t count)
{
    std::map<std::string, std::string> bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes[names[i]] = tree.read(names[i]);
    return bytes;
}

RunSettings everyFile(const TempTree &tree, ActionKind action)
{
    RunSettings settings = test::settingsFor(
        tree.root(), action, std::string(kUrl),
        action == ActionKind::Delete || action == ActionKind::JustFind ? ""
                                                                       : "https://new.example/",
        action == ActionKind::InsertBetween ? "x" : "");
    settings.Mask = "*.*";
    return settings;
}

// Broke: a replace over `*.*` rewrote images, archives, bytecode and programs, which then
// failed to load ("import numpy" crashed, gzip -t failed, zips were corrupt).
TEST(RunScope, BinaryFilesAreLeftAloneByEveryActionAndEachSkipIsTold)
{
    for (const ActionKind action :
         { ActionKind::ReplaceWith, ActionKind::InsertBefore, ActionKind::InsertAfter,
           ActionKind::InsertBetween, ActionKind::Delete, ActionKind::JustFind }) {
        SCOPED_TRACE(int(action));
        TempTree tree;
        makeSamples(tree);
        tree.write("page.html", "<a href=\"http://old.example/\">x</a>\n");
        // UTF-16 with its mark is text, though it is full of NULs: not a binary skip.
        tree.write("notes.txt", std::string("\xff\xfeh\0i\0", 6));
        const auto before = contents(tree, kSamples, std::size(kSamples));

        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        ExecuteRun(everyFile(tree, action), state, sink, facts);

        EXPECT_TRUE(sink.failures.empty());
        EXPECT_EQ(contents(tree, kSamples, std::size(kSamples)), before);
        std::vector<std::string> skipped;
        for (const auto &[path, cause] : sink.skips) {
            EXPECT_EQ(cause, SkipCause::Binary) << path;
            skipped.push_back(path.substr(tree.root().size() + 1));
        }
        // Each sample the action matches (Between needs its end marker after the text too) is
        // skipped; one it does not match is searched like any file.
        const RunSettings settings = everyFile(tree, action);
        std::vector<std::string> expected;
        for (const char *sample : kSamples) {
            if (ActionMatches(action, before.at(sample), settings.FindText, settings.EndText))
                expected.push_back(sample);
        }
        EXPECT_GE(expected.size(), action == ActionKind::InsertBetween ? 4u : std::size(kSamples));
        std::sort(skipped.begin(), skipped.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(skipped, expected);
        // The text file is the one listed; the skipped files are not counted as searched.
        ASSERT_EQ(sink.rows.size(), 1u);
        EXPECT_EQ(sink.rows[0].FileName, "page.html");
        EXPECT_EQ(state.ScannedCount.load(),
                  std::int64_t(2 + std::size(kSamples) - expected.size()));
    }
}

TEST(RunScope, IncludingBinaryFilesEditsThemAsBefore)
{
    TempTree tree;
    makeSamples(tree);
    RunSettings settings = everyFile(tree, ActionKind::ReplaceWith);
    settings.IncludeBinary = true;
    RunState state;
    RecordingSink sink;
    FakeFacts facts;
    ExecuteRun(settings, state, sink, facts);
    EXPECT_TRUE(sink.skips.empty());
    EXPECT_EQ(sink.rows.size(), std::size(kSamples));
    EXPECT_NE(tree.read("doc.pdf").find("https://new.example/"), std::string::npos);
}

// The run reads git's global excludes file through HOME and XDG_CONFIG_HOME: point both at a
// sandbox of the test's own for as long as it lives.
class SandboxHome
{
public:
    explicit SandboxHome(const test::GitSandbox &sandbox)
        : m_home(std::getenv("HOME") ? std::getenv("HOME") : "")
        , m_xdg(std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "")
    {
        ::setenv("HOME", sandbox.home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", sandbox.xdgConfigHome().c_str(), 1);
    }
    ~SandboxHome()
    {
        ::setenv("HOME", m_home.c_str(), 1);
        if (m_xdg.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", m_xdg.c_str(), 1);
    }

private:
    std::string m_home;
    std::string m_xdg;
};

std::set<std::string> listedBelow(const RecordingSink &sink, const std::string &root)
{
    std::set<std::string> listed;
    for (const ResultRow &row : sink.rows) {
        const std::string path = row.FolderPath + "/" + row.FileName;
        listed.insert(path.substr(root.size() + 1));
    }
    return listed;
}

// Broke: `html` -> `xhtml` over `*.*` in a web project rewrote .git/index ("cache entry has
// null sha1"), node_modules and the build output, where `rg -l` lists the 3 source files.
TEST(RunScope, VersionControlAndIgnoredFoldersAreNotEntered)
{
    TempTree tree;
    const test::GitSandbox sandbox(tree.path("sandbox"));
    const SandboxHome home(sandbox);
    const std::string repo = tree.path("site");
    const auto write = [&](const std::string &path, std::string_view bytes) {
        tree.write("site/" + path, bytes);
    };
    write("index.html", "<a href=\"page.html\">html</a>\n");
    write("src/page.html", "html\n");
    write(".htaccess", "AddType text/html .html\n"); // hidden, but the site's own
    write("node_modules/lib/readme.html", "html\n");
    write(".nuxt/dist/app.html", "html\n");
    write("debug.log", "html\n");
    write("keep/debug.log", "html\n");
    write(".gitignore", "node_modules/\n/.nuxt\n*.log\n!keep/*.log\n");
    ASSERT_EQ(sandbox.git(repo, { "init", "-q" }).exitCode, 0);
    ASSERT_EQ(sandbox.git(repo, { "add", "-A" }).exitCode, 0);
    // Committed before the rule that now matches it: the rules decide, not the index.
    write("vendor.html", "html\n");
    ASSERT_EQ(sandbox.git(repo, { "add", "vendor.html" }).exitCode, 0);
    ASSERT_EQ(
        sandbox.git(repo, { "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "site" })
            .exitCode,
        0);
    write(".ignore", "vendor.html\n");
    const std::string index = tree.read("site/.git/index");
    ASSERT_NE(index.find("html"), std::string::npos);

    RunSettings settings = test::settingsFor(repo, ActionKind::ReplaceWith, "html", "xhtml");
    settings.Mask = "*.*";
    RunState state;
    RecordingSink sink;
    FakeFacts facts;
    ExecuteRun(settings, state, sink, facts);

    EXPECT_TRUE(sink.failures.empty());
    const std::set<std::string> expected { ".htaccess", ".ignore", "index.html", "keep/debug.log",
                                           "src/page.html" };
    EXPECT_EQ(listedBelow(sink, repo), expected);
    EXPECT_EQ(tree.read("site/.git/index"), index);
    EXPECT_EQ(tree.read("site/node_modules/lib/readme.html"), "html\n");
    EXPECT_EQ(sandbox.git(repo, { "status", "--short" }).exitCode, 0);
    std::map<std::string, SkipCause> skips;
    for (const auto &[path, cause] : sink.skips)
        skips[path.substr(repo.size() + 1)] = cause;
    const std::map<std::string, SkipCause> expectedSkips {
        { ".git", SkipCause::VersionControl },     { "node_modules", SkipCause::IgnoredFolder },
        { ".nuxt", SkipCause::IgnoredFolder },     { "debug.log", SkipCause::IgnoredFile },
        { "vendor.html", SkipCause::IgnoredFile },
    };
    EXPECT_EQ(skips, expectedSkips);

    // Told to, the run goes everywhere, as it did before.
    settings.IncludeIgnored = true;
    settings.IncludeBinary = true; // .git holds binary files
    RunState again;
    RecordingSink all;
    ExecuteRun(settings, again, all, facts);
    EXPECT_TRUE(all.skips.empty());
    EXPECT_EQ(tree.read("site/node_modules/lib/readme.html"), "xhtml\n");
    EXPECT_NE(tree.read("site/.git/index"), index);
}

// The oracle, through the real run: on random trees with random rule files (a repository where
// nothing is committed), the files a run visits are what git lists as untracked and not
// ignored. The matcher alone meets many more trees in its own test.
TEST(RunScope, TheRunVisitsWhatGitListsOnRandomTrees)
{
    TempTree scratch;
    const test::GitSandbox sandbox(scratch.path("sandbox"));
    const SandboxHome home(sandbox);
    for (std::uint32_t seed = 1000; seed < 1060; ++seed) {
        TempTree work;
        const test::RandomIgnoreTree random(seed, work.root(), sandbox);
        RunSettings settings = test::settingsFor(work.root(), ActionKind::JustFind, "x", "");
        settings.Mask = "*.*";
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        ExecuteRun(settings, state, sink, facts);
        ASSERT_TRUE(sink.failures.empty()) << sink.failures[0].path << sink.failures[0].reason;
        // Searched: every file the walk reached, but those it said it skipped.
        std::set<std::string> searched;
        for (const std::string &path : sink.visitedPaths())
            searched.insert(path.substr(work.root().size() + 1));
        for (const auto &[path, cause] : sink.skips)
            searched.erase(path.substr(work.root().size() + 1));
        ASSERT_EQ(searched, sandbox.untracked(work.root())) << random.description();
        // Every data file holds "x": the listed ones are the searched ones but the rule files.
        for (const std::string &listed : listedBelow(sink, work.root()))
            EXPECT_TRUE(searched.contains(listed)) << listed;
    }
}

struct LinkedTree
{
    TempTree tree;
    TempTree store; // another project's files, outside the search folder
    LinkedTree()
    {
        store.write("pkg/index.txt", "use cat\n");
        tree.mkdir("lib");
        // A pnpm-like layout: the tree's file is a second name of the store's.
        EXPECT_EQ(::link(store.path("pkg/index.txt").c_str(), tree.path("lib/index.txt").c_str()),
                  0);
        // And one file with two names inside the tree.
        tree.write("a.txt", "cat cat\n");
        EXPECT_EQ(::link(tree.path("a.txt").c_str(), tree.path("lib/b.txt").c_str()), 0);
    }
};

// Broke: a file with several names was rewritten in place, so editing project A changed the
// shared store and project B, and a `cp -al` snapshot changed with the tree.
TEST(RunScope, AHardLinkedFileGetsItsOwnCopyAndItsOtherNamesKeepTheirText)
{
    for (const ActionKind action : { ActionKind::ReplaceWith, ActionKind::InsertBefore }) {
        LinkedTree linked;
        const TempTree &tree = linked.tree;
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        ExecuteRun(test::settingsFor(tree.root(), action, "cat", "dog"), state, sink, facts);

        ASSERT_TRUE(sink.failures.empty()) << sink.failures[0].reason;
        EXPECT_EQ(linked.store.read("pkg/index.txt"), "use cat\n") << "outside the tree";
        const bool replace = action == ActionKind::ReplaceWith;
        EXPECT_EQ(tree.read("lib/index.txt"), replace ? "use dog\n" : "use dogcat\n");
        // Both names in the tree are edited, each once, from the text they had.
        EXPECT_EQ(tree.read("a.txt"), replace ? "dog dog\n" : "dogcat dogcat\n");
        EXPECT_EQ(tree.read("lib/b.txt"), tree.read("a.txt"));
        EXPECT_NE(tree.stat("a.txt").st_ino, tree.stat("lib/b.txt").st_ino);
        EXPECT_EQ(tree.stat("lib/index.txt").st_nlink, 1u);
        EXPECT_EQ(sink.rows.size(), 3u);
        EXPECT_EQ(sink.panel1, std::string(SummaryWord(action)) + "3 files in 3 files");
    }
}

TEST(RunScope, EditingEveryNameOfAHardLinkChangesThemAll)
{
    LinkedTree linked;
    RunSettings settings
        = test::settingsFor(linked.tree.root(), ActionKind::InsertBefore, "cat", "big ");
    settings.HardLinks = HardLinkMode::Through;
    RunState state;
    RecordingSink sink;
    FakeFacts facts;
    ExecuteRun(settings, state, sink, facts);
    EXPECT_TRUE(sink.failures.empty());
    EXPECT_EQ(linked.store.read("pkg/index.txt"), "use big cat\n");
    // One file, rewritten once whatever number of names reach it.
    EXPECT_EQ(linked.tree.read("lib/b.txt"), "big cat big cat\n");
    EXPECT_EQ(linked.tree.stat("a.txt").st_ino, linked.tree.stat("lib/b.txt").st_ino);
}

// Where the name can't get a file of its own (a folder the user may not write), the file is
// refused with the reason and the option that would edit it, never edited in place behind
// the other names' back. Run as an unprivileged user: root writes every folder.
TEST(RunScope, AHardLinkedFileInAFolderTheUserMayNotWriteIsRefusedWithTheWay)
{
    LinkedTree linked;
    const TempTree &tree = linked.tree;
    for (const char *file : { "lib/index.txt", "a.txt" })
        ASSERT_EQ(::chown(tree.path(file).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tree.path("lib").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(linked.store.root().c_str(), 0755), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        RunState state;
        RecordingSink sink;
        FakeFacts facts;
        ExecuteRun(test::settingsFor(tree.root(), ActionKind::ReplaceWith, "cat", "dog"), state,
                   sink, facts);
        if (linked.store.read("pkg/index.txt") != "use cat\n" || tree.read("a.txt") != "cat cat\n")
            ::_exit(1);
        if (sink.failures.size() != 3 || !sink.rows.empty())
            ::_exit(2);
        for (const RunFailure &failure : sink.failures) {
            if (failure.reason.find("hard links") == std::string::npos
                || failure.reason.find("--hard-links=through") == std::string::npos)
                ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a name was edited, 2: wrong failures or rows, 3: the "
                                         "reason lacks the cause or the option, 10: no setuid";
}

} // namespace
} // namespace orvane
