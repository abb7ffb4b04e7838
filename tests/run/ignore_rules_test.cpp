// Ignore rules: a table of git's traps checked against git itself, random trees compared with
// `git ls-files --others --exclude-standard`, and ripgrep's .ignore files, which git knows
// nothing about.

#include "run/ignore_rules.h"
#include "tests/run/ignore_oracle.h"
#include "tests/run/run_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sstream>
#include <unistd.h>

namespace orvane {
namespace {

using test::GitSandbox;
using test::TempTree;

// Asks the rules about `relative` below `root` the way the walk meets it: each folder on the
// way first, then the entry; an ignored folder on the way decides for all below it.
bool ignoredOnTheWay(const std::string &root, const std::string &relative, bool isDir,
                     const IgnoreEnvironment &env, IgnoreLevel::Decision *decision = nullptr)
{
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto level = IgnoreLevel::forSearchFolder(root, test::readIgnoreFiles(fd), env);
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', at);
        const std::string name = relative.substr(at, slash - at);
        const bool last = slash == std::string::npos;
        const auto d = level->decide(name, last ? isDir : true);
        if (d.ignored || last) {
            ::close(fd);
            if (decision)
                *decision = d;
            return d.ignored;
        }
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (sub < 0)
            throw std::runtime_error("no folder " + name);
        level = level->child(name, test::readIgnoreFiles(sub));
        fd = sub;
        at = slash + 1;
    }
}

struct RuleCase
{
    const char *what;
    std::map<std::string, std::string> ruleFiles; // relative path -> content
    std::string path;
    bool isDir;
    bool ignored;
};

// Each row lives in a folder of its own in one repository, so one git call checks them all.
const std::vector<RuleCase> &ruleCases()
{
    static const std::vector<RuleCase> cases = {
        { "a name matches at any depth", { { ".gitignore", "foo\n" } }, "a/b/foo", false, true },
        { "a name matches a folder too", { { ".gitignore", "foo\n" } }, "a/foo", true, true },
        { "trailing slash: folders only (file)",
          { { ".gitignore", "foo/\n" } },
          "a/foo",
          false,
          false },
        { "trailing slash: folders only (folder)",
          { { ".gitignore", "foo/\n" } },
          "a/foo",
          true,
          true },
        { "leading slash anchors (here)", { { ".gitignore", "/foo\n" } }, "foo", false, true },
        { "leading slash anchors (deeper)", { { ".gitignore", "/foo\n" } }, "a/foo", false, false },
        { "a middle slash anchors too", { { ".gitignore", "a/foo\n" } }, "b/a/foo", false, false },
        { "a middle slash path", { { ".gitignore", "a/foo\n" } }, "a/foo", false, true },
        { "leading **/ at the top", { { ".gitignore", "**/foo\n" } }, "foo", false, true },
        { "leading **/ deep", { { ".gitignore", "**/a/foo\n" } }, "x/y/a/foo", false, true },
        { "trailing /** not the folder itself", { { ".gitignore", "a/**\n" } }, "a", true, false },
        { "trailing /** its content", { { ".gitignore", "a/**\n" } }, "a/x/y", false, true },
        { "middle /**/ spans no folder", { { ".gitignore", "a/**/b\n" } }, "a/b", false, true },
        { "middle /**/ spans folders", { { ".gitignore", "a/**/b\n" } }, "a/x/y/b", false, true },
        { "** glued to a literal start spans folders",
          { { ".gitignore", "a**/b\n" } },
          "ax/y/b",
          false,
          true },
        { "** glued to a name is one component",
          { { ".gitignore", "x/a**b\n" } },
          "x/a/b",
          false,
          false },
        { "one * stays in its component",
          { { ".gitignore", "doc/*.txt\n" } },
          "doc/s/a.txt",
          false,
          false },
        { "* before a class stays in its component",
          { { ".gitignore", "a/*[b]\n" } },
          "a/x/b",
          false,
          false },
        { "a range ends a range", { { ".gitignore", "[a-c-e]x\n" } }, "dx", false, false },
        { "? never matches a slash", { { ".gitignore", "x/a?c\n" } }, "x/a/c", false, false },
        { "negation re-includes",
          { { ".gitignore", "*.log\n!keep.log\n" } },
          "keep.log",
          false,
          false },
        { "the last matching rule wins", { { ".gitignore", "!x.o\n*.o\n" } }, "x.o", false, true },
        { "nothing re-included inside an ignored folder",
          { { ".gitignore", "build/\n!build/keep\n" } },
          "build/keep",
          false,
          true },
        { "re-included beside ignored content",
          { { ".gitignore", "build/*\n!build/keep\n" } },
          "build/keep",
          false,
          false },
        { "a deeper file beats a higher one",
          { { ".gitignore", "*.txt\n" }, { "sub/.gitignore", "!a.txt\n" } },
          "sub/a.txt",
          false,
          false },
        { "a deeper file anchors at its own folder",
          { { "sub/.gitignore", "/x\n" } },
          "sub/d/x",
          false,
          false },
        { "trailing spaces are dropped", { { ".gitignore", "foo  \n" } }, "foo", false, true },
        { "an escaped trailing space stays",
          { { ".gitignore", "foo\\ \n" } },
          "foo ",
          false,
          true },
        { "a # line is a comment", { { ".gitignore", "#a\n" } }, "#a", false, false },
        { "\\# is a name", { { ".gitignore", "\\#a\n" } }, "#a", false, true },
        { "\\! is a name", { { ".gitignore", "\\!a\n" } }, "!a", false, true },
        { "[!...] negates a class", { { ".gitignore", "[!a]b\n" } }, "ab", false, false },
        { "[^...] negates a class", { { ".gitignore", "[^a]b\n" } }, "bb", false, true },
        { "a range", { { ".gitignore", "[a-c]x\n" } }, "bx", false, true },
        { "a named class", { { ".gitignore", "[[:digit:]]x\n" } }, "1x", false, true },
        { "an unknown named class matches nothing",
          { { ".gitignore", "[[:foo:]]x\n" } },
          "fx",
          false,
          false },
        { "] first in a class is a member", { { ".gitignore", "[]a]x\n" } }, "]x", false, true },
        { "an unclosed [ matches nothing", { { ".gitignore", "a[\n" } }, "a[", false, false },
        { "\\* is a literal star", { { ".gitignore", "\\*\n" } }, "a", false, false },
        { "CRLF line ends", { { ".gitignore", "foo\r\nbar\r\n" } }, "bar", false, true },
        { "a BOM is skipped",
          { { ".gitignore",
              "\xEF\xBB\xBF"
              "foo\n" } },
          "foo",
          false,
          true },
        { "no final line end", { { ".gitignore", "a\nfoo" } }, "foo", false, true },
        { "*.ext on a folder", { { ".gitignore", "*.d/\n" } }, "x.d", true, true },
        { "*.ext/ not on a file", { { ".gitignore", "*.d/\n" } }, "x.d", false, false },
        { "hidden files are not special",
          { { ".gitignore", "*.txt\n" } },
          ".htaccess",
          false,
          false },
        { "a lone ! or / is no rule", { { ".gitignore", "!\n/\n" } }, "x", false, false },
        { "** alone matches all", { { ".gitignore", "**\n" } }, "a/b", false, true },
    };
    return cases;
}

class IgnoreRulesTest : public ::testing::Test
{
protected:
    test::ScratchFolder scratch;
    GitSandbox sandbox { scratch.root() + "/sandbox" };
    std::string repo = scratch.root() + "/repo";
};

TEST_F(IgnoreRulesTest, RuleTableAgreesWithGit)
{
    std::filesystem::create_directories(repo);
    sandbox.init(repo);
    const auto &cases = ruleCases();
    std::string paths;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string folder = "r" + std::to_string(i) + "/";
        for (const auto &[file, content] : cases[i].ruleFiles)
            test::writeFile(repo + "/" + folder + file, content);
        const std::string full = repo + "/" + folder + cases[i].path;
        if (cases[i].isDir)
            std::filesystem::create_directories(full);
        else
            test::writeFile(full, "x\n");
        paths += folder + cases[i].path;
        paths += '\0';
    }
    const auto r = sandbox.git(repo, { "check-ignore", "--no-index", "--stdin", "-z" }, paths);
    ASSERT_LE(r.exitCode, 1) << r.err;
    std::set<std::string> gitIgnored;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line, '\0');)
        gitIgnored.insert(line);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto &c = cases[i];
        const std::string path = "r" + std::to_string(i) + "/" + c.path;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gitIgnored.count(path) == 1, c.ignored) << "the table disagrees with git";
        EXPECT_EQ(ignoredOnTheWay(repo, path, c.isDir, sandbox.ignoreEnvironment()), c.ignored);
    }
}

// The files git reads besides .gitignore, in git's order: a .gitignore beats
// .git/info/exclude, which beats the global excludes file.
TEST_F(IgnoreRulesTest, ExcludeFilesInGitsOrder)
{
    std::filesystem::create_directories(repo);
    sandbox.init(repo);
    test::writeFile(sandbox.xdgConfigHome() + "/git/ignore", "*.log\n*.tmp\n/top.o\n");
    test::writeFile(repo + "/.git/info/exclude", "!keep.log\n*.bak\n");
    test::writeFile(repo + "/.gitignore", "!keep.bak\n");
    for (const char *name :
         { "a.log", "keep.log", "a.tmp", "a.bak", "keep.bak", "top.o", "d/top.o", "d/keep.log" })
        test::writeFile(repo + "/" + name, "x\n");
    const std::set<std::string> expected
        = { ".gitignore", "keep.log", "keep.bak", "d/top.o", "d/keep.log" };
    EXPECT_EQ(sandbox.untracked(repo), expected);
    EXPECT_EQ(test::walkIgnoring(repo, sandbox.ignoreEnvironment()).files, expected);

    IgnoreLevel::Decision d;
    EXPECT_TRUE(ignoredOnTheWay(repo, "a.tmp", false, sandbox.ignoreEnvironment(), &d));
    EXPECT_EQ(d.source, IgnoreLevel::Source::GlobalExcludes);
    EXPECT_EQ(d.line, 2u);
    EXPECT_FALSE(ignoredOnTheWay(repo, "keep.log", false, sandbox.ignoreEnvironment(), &d));
    EXPECT_EQ(d.source, IgnoreLevel::Source::InfoExclude);

    // core.excludesFile in ~/.gitconfig replaces the default file.
    test::writeFile(sandbox.home() + "/.gitconfig", "[core]\n\texcludesfile = ~/mine\n");
    test::writeFile(sandbox.home() + "/mine", "*.bak\n");
    const std::set<std::string> withConfig = { ".gitignore", "a.log", "keep.log", "a.tmp",
                                               "keep.bak",   "top.o", "d/top.o",  "d/keep.log" };
    EXPECT_EQ(sandbox.untracked(repo), withConfig);
    EXPECT_EQ(test::walkIgnoring(repo, sandbox.ignoreEnvironment()).files, withConfig);
}

// Random trees in fresh repositories: the files a walk with the rules visits must be exactly
// those git lists as untracked and not ignored, from the top and from a folder below it.
TEST_F(IgnoreRulesTest, RandomTreesMatchGit)
{
    constexpr std::uint32_t trees = 400;
    int subfolderChecks = 0;
    for (std::uint32_t seed = 1; seed <= trees; ++seed) {
        test::ScratchFolder work;
        const test::RandomIgnoreTree random(seed, work.root(), sandbox);
        const auto env = sandbox.ignoreEnvironment();
        const auto ours = test::walkIgnoring(work.root(), env);
        const auto git = sandbox.untracked(work.root());
        auto report = [&](const std::set<std::string> &a, const std::set<std::string> &b,
                          const std::string &where) {
            std::string text = random.description() + "search folder: " + where + "\n";
            for (const auto &p : a)
                if (!b.count(p))
                    text += "  only git lists: " + test::visible(p) + "\n";
            for (const auto &p : b)
                if (!a.count(p))
                    text += "  only the rules keep: " + test::visible(p) + "\n";
            return text;
        };
        ASSERT_TRUE(git == ours.files) << report(git, ours.files, "top");
        if (ours.dirs.empty())
            continue;
        // A folder below the top: the rules of the folders above it still apply.
        const std::string sub = ours.dirs[seed % ours.dirs.size()];
        const auto oursBelow = test::walkIgnoring(work.root() + "/" + sub, env);
        const auto gitBelow = sandbox.untracked(work.root() + "/" + sub);
        ASSERT_TRUE(gitBelow == oursBelow.files) << report(gitBelow, oursBelow.files, sub);
        ++subfolderChecks;
    }
    EXPECT_GT(subfolderChecks, 200);
}

// A work tree inside another starts afresh for git's files: the outer .gitignore does not
// reach into it (as git), the outer .ignore still does (as ripgrep).
TEST_F(IgnoreRulesTest, NestedWorkTreeStartsAfresh)
{
    std::filesystem::create_directories(repo + "/inner");
    sandbox.init(repo);
    sandbox.init(repo + "/inner");
    test::writeFile(repo + "/.gitignore", "*.txt\n/inner/b.c\n");
    test::writeFile(repo + "/.ignore", "*.md\n");
    test::writeFile(repo + "/inner/.gitignore", "*.o\n");
    for (const char *name :
         { "a.txt", "a.c", "inner/a.txt", "inner/b.c", "inner/a.o", "inner/a.md" })
        test::writeFile(repo + "/" + name, "x\n");
    const auto ours = test::walkIgnoring(repo, sandbox.ignoreEnvironment());
    std::set<std::string> inner;
    for (const auto &p : ours.files)
        if (p.starts_with("inner/"))
            inner.insert(p.substr(6));
    // git's own view of the inner tree, less what the outer .ignore takes away.
    auto expected = sandbox.untracked(repo + "/inner");
    EXPECT_EQ(expected.erase("a.md"), 1u);
    EXPECT_EQ(inner, expected);
    EXPECT_TRUE(ours.files.count("a.c"));
    EXPECT_FALSE(ours.files.count("a.txt"));
}

// A .git file leads to the repository elsewhere (kept apart from its work tree, or a linked
// work tree's, whose commondir names the repository holding info/exclude): its info/exclude
// applies, searched from the top or from a folder below it.
TEST_F(IgnoreRulesTest, GitFileLeadsToInfoExclude)
{
    const std::string store = scratch.root() + "/store";
    // Kept apart, named relative to the work tree.
    std::filesystem::create_directories(repo);
    sandbox.init(store);
    test::writeFile(repo + "/.git", "gitdir: ../store/.git\n");
    test::writeFile(store + "/.git/info/exclude", "*.x\n");
    // A linked work tree of the same repository.
    const std::string linked = scratch.root() + "/linked";
    const std::string admin = store + "/.git/worktrees/linked";
    test::writeFile(admin + "/HEAD", "ref: refs/heads/other\n");
    test::writeFile(admin + "/commondir", "../..\n");
    test::writeFile(admin + "/gitdir", linked + "/.git\n");
    test::writeFile(linked + "/.git", "gitdir: " + admin + "\r\n");
    for (const std::string &top : { repo, linked }) {
        SCOPED_TRACE(top);
        for (const char *name : { "a.x", "a.y", "d/b.x", "d/b.y" })
            test::writeFile(top + "/" + name, "x\n");
        const std::set<std::string> expected = { "a.y", "d/b.y" };
        EXPECT_EQ(sandbox.untracked(top), expected);
        EXPECT_EQ(test::walkIgnoring(top, sandbox.ignoreEnvironment()).files, expected);
        EXPECT_EQ(sandbox.untracked(top + "/d"), std::set<std::string> { "b.y" });
        EXPECT_EQ(test::walkIgnoring(top + "/d", sandbox.ignoreEnvironment()).files,
                  std::set<std::string> { "b.y" });
    }
}

struct DotIgnoreCase
{
    const char *what;
    bool gitRepo;
    std::map<std::string, std::string> files; // relative path -> content
    std::set<std::string> visited; // the files a walk from the top keeps
};

// .ignore has no oracle: what ripgrep does, written out.
TEST_F(IgnoreRulesTest, DotIgnoreFiles)
{
    const std::vector<DotIgnoreCase> cases = {
        { "applies outside a work tree, where .gitignore does not",
          false,
          { { ".ignore", "*.log\n" },
            { ".gitignore", "*.txt\n" },
            { "a.log", "" },
            { "a.txt", "" } },
          { ".ignore", ".gitignore", "a.txt" } },
        { "same syntax: anchoring, folders only, negation",
          false,
          { { ".ignore", "/a\nd/\n*.c\n!k.c\n" },
            { "a", "" },
            { "s/a", "" },
            { "d/x", "" },
            { "e/d", "" },
            { "x.c", "" },
            { "k.c", "" } },
          { ".ignore", "s/a", "e/d", "k.c" } },
        { "beats every .gitignore, deeper or not",
          true,
          { { ".ignore", "!keep.log\n" },
            { "s/.gitignore", "*.log\n" },
            { "s/keep.log", "" },
            { "s/x.log", "" } },
          { ".ignore", "s/.gitignore", "s/keep.log" } },
        { "a deeper .ignore beats a higher one",
          false,
          { { ".ignore", "*.log\n" },
            { "s/.ignore", "!a.log\n" },
            { "a.log", "" },
            { "s/a.log", "" } },
          { ".ignore", "s/.ignore", "s/a.log" } },
        { "hidden files are kept",
          true,
          { { ".htaccess", "" }, { ".env", "" }, { ".config/x", "" } },
          { ".htaccess", ".env", ".config/x" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempTree work;
        if (c.gitRepo)
            sandbox.init(work.root());
        for (const auto &[path, content] : c.files)
            test::writeFile(work.path(path), content);
        EXPECT_EQ(test::walkIgnoring(work.root(), sandbox.ignoreEnvironment()).files, c.visited);
    }
}

// The folder the user named is searched even when a rule above it excludes it (as ripgrep
// does with a path given to it); the rules above still decide about its content.
TEST_F(IgnoreRulesTest, SearchFolderNamedByTheUserIsSearched)
{
    std::filesystem::create_directories(repo);
    sandbox.init(repo);
    test::writeFile(repo + "/.gitignore", "build/\n/build/gen/a.c\n*.o\n");
    test::writeFile(repo + "/build/gen/a.c", "x\n");
    test::writeFile(repo + "/build/gen/b.c", "x\n");
    test::writeFile(repo + "/build/x.o", "x\n");
    const auto ours = test::walkIgnoring(repo + "/build", sandbox.ignoreEnvironment());
    EXPECT_EQ(ours.files, (std::set<std::string> { "gen/b.c" }));
    EXPECT_TRUE(test::walkIgnoring(repo, sandbox.ignoreEnvironment()).files.count(".gitignore"));
}

// A search folder reached through a link: the folders above it are the real ones, where git
// finds them too.
TEST_F(IgnoreRulesTest, SearchFolderThroughALink)
{
    std::filesystem::create_directories(repo);
    sandbox.init(repo);
    test::writeFile(repo + "/.gitignore", "*.x\n/sub/b.y\n");
    for (const char *name : { "sub/a.x", "sub/a.y", "sub/b.y" })
        test::writeFile(repo + "/" + name, "x\n");
    const std::string link = scratch.root() + "/link";
    std::filesystem::create_directory_symlink(repo + "/sub", link);
    EXPECT_EQ(sandbox.untracked(link), std::set<std::string> { "a.y" });
    EXPECT_EQ(test::walkIgnoring(link, sandbox.ignoreEnvironment()).files,
              std::set<std::string> { "a.y" });
}

// Runs `body` on a thread with a small stack, as a walk's worker may have.
void onSmallStack(void (*body)())
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void *f) -> void * {
                      reinterpret_cast<void (*)()>(f)();
                      return nullptr;
                  },
                  reinterpret_cast<void *>(body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A hostile tree may be far deeper than any path: levels cost memory in proportion to the
// depth, a path rule from the top still reaches the bottom, and freeing the levels does not
// recurse once per level (which overflowed the stack).
TEST_F(IgnoreRulesTest, DeepTreeLevels)
{
    onSmallStack([] {
        constexpr int depth = 100000;
        IgnoreFolderFiles top;
        top.hasGit = true;
        top.gitignore = "d/**/z\n";
        IgnoreFolderFiles each;
        each.dotIgnore = "x\n"; // a rule file on every level: a chain as deep as the tree
        auto level = IgnoreLevel::forRoot(top);
        for (int i = 0; i < depth; ++i)
            level = level->child("d", each);
        EXPECT_TRUE(level->ignored("z", false));
        EXPECT_TRUE(level->ignored("x", false));
        EXPECT_FALSE(level->ignored("y", false));
        level.reset();
    });
}

TEST_F(IgnoreRulesTest, NoRulesAnywhereIsEmpty)
{
    const auto bare = IgnoreLevel::forRoot({});
    EXPECT_TRUE(bare->empty());
    EXPECT_FALSE(bare->inGitWorkTree());
    // Only comments and blank lines: still nothing to check.
    IgnoreFolderFiles top;
    top.hasGit = true;
    top.gitignore = "# nothing\n\n";
    const auto level = IgnoreLevel::forRoot(top);
    EXPECT_TRUE(level->empty());
    EXPECT_TRUE(level->inGitWorkTree());
    EXPECT_TRUE(level->child("d", {})->inGitWorkTree());
    // The global file reaches a work tree found further down.
    const auto outside = IgnoreLevel::forRoot({}, std::string("*.o\n"));
    EXPECT_FALSE(outside->ignored("a.o", false));
    IgnoreFolderFiles inner;
    inner.hasGit = true;
    EXPECT_TRUE(outside->child("repo", inner)->ignored("a.o", false));
}

} // namespace
} // namespace orvane
