// The command line: both parsing stages, then the built program on real trees (its output,
// its messages and its exit statuses).

#include "cli/cli_options.h"
#include "cli/cli_sink.h"
#include "cli/stop_signals.h"
#include "tests/run/run_test_support.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::TempTree;

cli::RawFlags parseOk(const std::vector<std::string> &arguments)
{
    const cli::ParsedFlags parsed = cli::parseArguments(arguments);
    EXPECT_EQ(parsed.error, "");
    return parsed.flags;
}

TEST(CliArguments, ValuesAreTakenAsTheyStand)
{
    const cli::RawFlags flags
        = parseOk({ "--path", "/a b", "--mask=*.txt", "--find", "--x", "--text=", "--no-subfolders",
                    "--paths", "--action", "find", "--end", "a=b", "-0" });
    EXPECT_EQ(flags.path, "/a b");
    EXPECT_EQ(flags.mask, "*.txt");
    EXPECT_EQ(flags.find, "--x"); // a value may begin with dashes
    EXPECT_EQ(flags.text, ""); // given, and empty
    EXPECT_EQ(flags.end, "a=b");
    EXPECT_EQ(flags.action, "find");
    EXPECT_TRUE(flags.noSubfolders);
    EXPECT_TRUE(flags.pathsOnly);
    EXPECT_TRUE(flags.nullTerminated);
    EXPECT_TRUE(parseOk({ "--null" }).nullTerminated);
    EXPECT_FALSE(flags.help);
    EXPECT_FALSE(parseOk({}).path.has_value());
    EXPECT_FALSE(parseOk({}).nullTerminated);
}

TEST(CliArguments, MistakesAreNamed)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char *error;
    } cases[] = {
        { { "--path" }, "--path needs a value" },
        { { "--bogus" }, "unknown option --bogus" },
        { { "stray" }, "unexpected argument stray" },
        { { "--paths=yes" }, "--paths takes no value" },
        { { "--dry-run=yes" }, "--dry-run takes no value" },
        { { "-x" }, "unknown option -x" },
        { { "-nx" }, "unknown option -x" },
        { { "--pa", "x" }, "option --pa is ambiguous (--path, --paths)" },
        // Broke: the second --path silently won, so only B was searched.
        { { "--path", "A", "--path", "B" }, "--path given more than once" },
        { { "--find=a", "--find", "b" }, "--find given more than once" },
        { { "--hard-links=copy", "--hard-links", "copy" }, "--hard-links given more than once" },
        { { "--path", "A", "--", "--find" }, "unexpected argument --find" },
        { { "--path", "A", "B" }, "unexpected argument B" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(cli::parseArguments(c.arguments).error, c.error) << c.arguments[0];
}

TEST(CliArguments, GnuFormsAreUnderstood)
{
    // Combined short flags, an abbreviation, the new options, a switch given twice.
    const cli::RawFlags flags = parseOk({ "-n0", "--path=/x", "--no-sub", "--binary", "--no-ig",
                                          "--hard-links", "through", "-n", "--find", "-n" });
    EXPECT_TRUE(flags.dryRun);
    EXPECT_TRUE(flags.nullTerminated);
    EXPECT_EQ(flags.path, "/x");
    EXPECT_TRUE(flags.noSubfolders);
    EXPECT_TRUE(flags.binary);
    EXPECT_TRUE(flags.noIgnore);
    EXPECT_EQ(flags.hardLinks, "through");
    EXPECT_EQ(flags.find, "-n");
    const cli::RawFlags defaults = parseOk({ "--path", "/x" });
    EXPECT_FALSE(defaults.binary || defaults.noIgnore || defaults.hardLinks.has_value());
}

TEST(CliSettings, SameSettingsAsTheWindow)
{
    TempTree tree;
    struct Case
    {
        const char *action;
        ActionKind kind;
        const char *insert; // null: --text not given
        const char *end; // null: --end not given
    } cases[] = {
        { nullptr, ActionKind::ReplaceWith, "t", nullptr },
        { "replace", ActionKind::ReplaceWith, "t", nullptr },
        { "replace", ActionKind::ReplaceWith, "", nullptr }, // an empty text, said so
        { "before", ActionKind::InsertBefore, "t", nullptr },
        { "after", ActionKind::InsertAfter, "t", nullptr },
        { "between", ActionKind::InsertBetween, "t", "e" },
        { "delete", ActionKind::Delete, nullptr, nullptr },
        { "find", ActionKind::JustFind, nullptr, nullptr },
    };
    for (const Case &c : cases) {
        cli::RawFlags flags;
        flags.path = tree.root();
        flags.find = "f";
        if (c.action)
            flags.action = c.action;
        if (c.insert)
            flags.text = c.insert;
        if (c.end)
            flags.end = c.end;
        const cli::BuiltSettings built = cli::buildSettings(flags);
        EXPECT_EQ(built.error, "") << (c.action ? c.action : "default");
        const RunSettings &s = built.cli.settings;
        EXPECT_EQ(s.Action, c.kind) << (c.action ? c.action : "default");
        EXPECT_EQ(s.Mask, "*.htm,*.html,*.asp,*.txt");
        EXPECT_EQ(s.SearchPath, tree.root());
        EXPECT_TRUE(s.IncludeSubfolders);
        EXPECT_EQ(s.FindText, "f");
        EXPECT_EQ(s.InsertText, c.insert ? c.insert : "");
        EXPECT_EQ(s.EndText, c.end ? c.end : "");
        EXPECT_EQ(s.Preview, RunPreview::None);
    }
    cli::RawFlags flags;
    flags.path = tree.root();
    flags.find = "f";
    flags.action = "Replace";
    EXPECT_NE(cli::buildSettings(flags).error.find("unknown action Replace"), std::string::npos);
}

TEST(CliSettings, TextsFromFilesAreTakenByteForByte)
{
    TempTree tree;
    const std::string find("<p>\r\nold\0line", 13);
    tree.write("find.bin", find);
    tree.write("text.bin", "new\n");
    cli::RawFlags flags;
    flags.path = tree.root();
    flags.findFile = tree.path("find.bin");
    flags.textFile = tree.path("text.bin");
    cli::BuiltSettings built = cli::buildSettings(flags);
    EXPECT_EQ(built.error, "");
    EXPECT_EQ(built.cli.settings.FindText, find);
    EXPECT_EQ(built.cli.settings.InsertText, "new\n");

    flags.find = "x"; // inline and file together is ambiguous
    EXPECT_EQ(cli::buildSettings(flags).error, "--find and --find-file cannot be given together");
    flags.find.reset();
    flags.textFile = tree.path("missing.bin");
    EXPECT_EQ(cli::buildSettings(flags).error,
              tree.path("missing.bin") + ": No such file or directory");
}

TEST(CliSettings, ValidationComesFirstWithTheWindowsMessages)
{
    cli::RawFlags flags;
    flags.findFile = "/missing/file"; // not read: validation fails before
    EXPECT_EQ(cli::buildSettings(flags).validation, Validation::NoPath);
    flags.mask = "";
    EXPECT_EQ(cli::buildSettings(flags).validation, Validation::NoMask);
    flags.path = "/p";
    EXPECT_EQ(cli::buildSettings(flags).validation, Validation::NoMask);
    flags.mask = " ";
    const cli::BuiltSettings built = cli::buildSettings(flags);
    EXPECT_EQ(built.validation, Validation::Ok);
    EXPECT_NE(built.error, ""); // now the find file is read, and is missing
}

using CliResult = test::ProgramResult;

// The counts of a summary line "<word> N files in M files<tail>" in `text` (the first such
// line), or false when there is none.
bool summaryCounts(const std::string &text, const std::string &word, const std::string &tail,
                   long &changed, long &scanned)
{
    for (std::size_t at = text.find(word + " "); at != std::string::npos;
         at = text.find(word + " ", at + 1)) {
        int used = 0;
        if (std::sscanf(text.c_str() + at + word.size(), " %ld files in %ld files%n", &changed,
                        &scanned, &used)
                == 2
            && text.compare(at + word.size() + std::size_t(used), tail.size(), tail) == 0)
            return true;
    }
    return false;
}
using test::readWholeFile;
using test::runCli;

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        result.push_back(line.substr(start, tab - start));
    result.push_back(line.substr(start));
    return result;
}

TEST(CliProgram, ReplaceListsRowsThenTheSummary)
{
    TempTree tree;
    tree.write("a.txt", "one cat");
    tree.write("sub/b.html", "cat");
    tree.write("c.asp", "dog");
    tree.write("d.TXT", "cat"); // the default mask is case-exact
    const CliResult result = runCli({ "--path", tree.root(), "--find", "cat", "--text", "fish" });

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const auto lines = result.lines();
    ASSERT_EQ(lines.size(), 3u) << result.out;
    // The search path's own files come before its subfolders'.
    const auto a = fields(lines[0]);
    const auto b = fields(lines[1]);
    ASSERT_EQ(a.size(), 5u) << lines[0];
    ASSERT_EQ(b.size(), 5u) << lines[1];
    EXPECT_EQ(a[0], "a.txt");
    EXPECT_EQ(a[1], tree.root());
    EXPECT_EQ(a[2], "1KB");
    EXPECT_NE(a[3], "");
    EXPECT_NE(a[4], "");
    EXPECT_EQ(b[0], "b.html");
    EXPECT_EQ(b[1], tree.path("sub"));
    EXPECT_EQ(lines[2], "Replaced 2 files in 3 files");
    EXPECT_EQ(tree.read("a.txt"), "one fish");
    EXPECT_EQ(tree.read("sub/b.html"), "fish");
    EXPECT_EQ(tree.read("d.TXT"), "cat");
}

// Skips are said: one line on stderr after the summary, with the options that include them;
// --json gives a record per skip and the counts in the summary. The options bring them in.
TEST(CliProgram, SkipsAreSaidByCauseAndTheOptionsIncludeThem)
{
    TempTree outside;
    outside.write("far.txt", "cat");
    const auto make = [&](const TempTree &tree) {
        tree.write("a.txt", "cat");
        tree.write("b.txt", std::string("cat\0", 4));
        tree.write("c.txt", std::string("cat\0", 4));
        tree.write(".git/HEAD.txt", "cat");
        ASSERT_EQ(::symlink(outside.path("far.txt").c_str(), tree.path("far.txt").c_str()), 0);
    };
    {
        TempTree tree;
        make(tree);
        const CliResult result
            = runCli({ "--path", tree.root(), "--find", "cat", "--text", "dog" });
        EXPECT_EQ(result.status, 0);
        const auto lines = result.lines();
        ASSERT_EQ(lines.size(), 2u) << result.out;
        EXPECT_EQ(fields(lines[0])[0], "a.txt");
        EXPECT_EQ(lines[1], "Replaced 1 files in 1 files");
        EXPECT_EQ(result.err,
                  "skipped: 2 binary files (--binary), 1 version-control folder (--no-ignore), "
                  "1 link leading outside the search folder\n");
        EXPECT_EQ(tree.read("b.txt"), std::string("cat\0", 4));
        EXPECT_EQ(tree.read(".git/HEAD.txt"), "cat");
    }
    {
        TempTree tree;
        make(tree);
        const CliResult result
            = runCli({ "--path", tree.root(), "--find", "cat", "--action", "find", "--json" });
        EXPECT_EQ(result.status, 0);
        const std::string farPath = "{\"text\":\"" + tree.path("far.txt") + "\"}";
        EXPECT_NE(result.out.find("{\"type\":\"skip\",\"path\":{\"text\":\"" + tree.path("b.txt")
                                  + "\"},\"reason\":\"binary\"}\n"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\"path\":" + farPath + ",\"reason\":\"outside-link\"}"),
                  std::string::npos);
        EXPECT_NE(result.out.find("\"skipped\":{\"binary\":2,\"ignored\":0,\"ignored-folder\":0,"
                                  "\"version-control\":1,\"outside-link\":1}"),
                  std::string::npos)
            << result.out;
    }
    {
        TempTree tree;
        make(tree);
        const CliResult result = runCli({ "--path", tree.root(), "--find", "cat", "--text", "dog",
                                          "--binary", "--no-ignore", "--paths" });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(
            result.err,
            "Replaced 4 files in 4 files\nskipped: 1 link leading outside the search folder\n");
        EXPECT_EQ(tree.read("b.txt"), std::string("dog\0", 4));
        EXPECT_EQ(tree.read(".git/HEAD.txt"), "dog");
    }
    const CliResult bad
        = runCli({ "--path", outside.root(), "--find", "x", "--text", "y", "--hard-links=all" });
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown --hard-links value all (use copy or through)"),
              std::string::npos);
}

// A mask entry that can never match is warned about on stderr; the run keeps the mask's rule.
TEST(CliProgram, MaskEntriesThatCanNeverMatchAreWarnedAbout)
{
    TempTree tree;
    tree.write("a.txt", "cat");
    tree.write("b.html", "cat");
    const CliResult warned = runCli(
        { "--path", tree.root(), "--mask", "*.txt;*.html", "--find", "cat", "--action", "find" });
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.err.rfind("orvane-replace-cli: warning: mask entry \"*.txt;*.html\" can "
                               "never match",
                               0),
              0u)
        << warned.err;
    EXPECT_NE(warned.err.find("did you mean \"*.txt,*.html\"?\n"), std::string::npos) << warned.err;
    // The rule stands: only the part after the last dot passes.
    EXPECT_NE(warned.out.find("b.html"), std::string::npos) << warned.out;
    EXPECT_EQ(warned.out.find("a.txt"), std::string::npos) << warned.out;

    const CliResult quiet = runCli(
        { "--path", tree.root(), "--mask", "*.txt,*.html", "--find", "cat", "--action", "find" });
    EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
}

TEST(CliProgram, PathsOnlyJustFindAndNoSubfolders)
{
    TempTree tree;
    tree.write("a.txt", "cat");
    tree.write("sub/b.txt", "cat");
    const struct stat before = tree.stat("a.txt");

    CliResult result = runCli({ "--path", tree.root(), "--action", "find", "--find", "cat",
                                "--paths", "--mask", "*.txt" });
    EXPECT_EQ(result.status, 0);
    // Only paths on standard output, so xargs never takes the summary for file names.
    EXPECT_EQ(result.out, tree.path("a.txt") + "\n" + tree.path("sub/b.txt") + "\n");
    EXPECT_EQ(result.err, "Found 2 files in 2 files\n");
    EXPECT_EQ(tree.stat("a.txt").st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    result = runCli(
        { "--path", tree.root(), "--action=find", "--find=cat", "--paths", "--no-subfolders" });
    EXPECT_EQ(result.out, tree.path("a.txt") + "\n");
    EXPECT_EQ(result.err, "Found 1 files in 1 files\n");
}

TEST(CliProgram, ExitStatusSaysWhatHappened)
{
    TempTree tree;
    tree.write("a.txt", "cat");
    tree.write("b.txt", "cat");
    ASSERT_EQ(::chmod(tree.path("b.txt").c_str(), 0444), 0);
    struct Case
    {
        const char *name;
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        { "nothing matched",
          { "--path", tree.root(), "--find", "zebra", "--text", "z" },
          1,
          "Replaced 0 files in 2 files\n",
          "" },
    };
    for (const Case &c : cases) {
        const CliResult result = runCli(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }

    // A failure wins over a match: a.txt is rewritten, the read-only b.txt is reported.
    const CliResult result
        = runCli({ "--path", tree.root(), "--find", "cat", "--text", "dog", "--paths" });
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, tree.path("a.txt") + "\n");
    EXPECT_TRUE(result.err.starts_with(tree.path("b.txt") + ": ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\nReplaced 1 files in 2 files\n")) << result.err;
    EXPECT_EQ(tree.read("a.txt"), "dog");
    EXPECT_EQ(tree.read("b.txt"), "cat");
}

// A reader that goes away (as "| head -1" does) must not kill the program between writing
// a temporary file and putting it in place: the run finishes every file.
TEST(CliProgram, AClosedOutputDoesNotCutTheRunShort)
{
    TempTree tree;
    for (int i = 0; i < 50; ++i)
        tree.write("f" + std::to_string(i) + ".txt", "cat");
    const CliResult result = runCli({ "--path", tree.root(), "--find", "cat", "--text", "dog" },
                                    test::ProgramOptions::closedStdout());
    EXPECT_EQ(result.status, 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(tree.read("f" + std::to_string(i) + ".txt"), "dog") << i;
    EXPECT_EQ(tree.allEntries().size(), 50u); // no temporary file left
}

// Runs the program with standard output into a pipe that is closed once its first line has
// been read, as "| head -1" does.
struct HeadRun
{
    CliResult result;
    std::string firstLine;
};

HeadRun runCliIntoHead(const std::vector<std::string> &arguments)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    test::ProgramOptions options;
    options.stdoutFd = ends[1];
    std::vector<std::string> argv { test::cliPath() };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::StartedProgram program(argv, options);
    ::close(ends[1]);
    std::string got;
    char buffer[4096];
    while (got.find('\n') == std::string::npos) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, std::size_t(n));
    }
    ::close(ends[0]);
    HeadRun head { program.wait(), got.substr(0, got.find('\n')) };
    return head;
}

// Broke: with its reader gone ("... --paths | head -1") the program walked the whole tree,
// reading (or rewriting) every file for nobody, and exited as if all had been seen. It stops
// as Stop does: every file old or new, none half written, nothing left behind, the summary
// on standard error, and the status of a program a closed pipe ended (128 + SIGPIPE).
TEST(CliProgram, AClosedPipeStopsTheRunWithEveryFileWhole)
{
    constexpr int kFolders = 20;
    constexpr int kPerFolder = 1000;
    constexpr int kFiles = kFolders * kPerFolder;
    TempTree tree(TempTree::memoryBase());
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        names.push_back("d" + std::to_string(i / kPerFolder) + "/f" + std::to_string(i) + ".txt");
        tree.write(names.back(), "a cat\n");
    }
    struct Case
    {
        const char *name;
        std::vector<std::string> arguments;
    };
    for (const Case &c : { Case { "find", { "--action", "find", "--find", "cat", "--paths" } },
                           Case { "replace", { "--find", "cat", "--text", "dog", "--paths" } } }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments { "--path", tree.root() };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HeadRun head = runCliIntoHead(arguments);

        EXPECT_EQ(head.result.status, 128 + SIGPIPE) << head.result.err;
        const auto listed = std::find_if(names.begin(), names.end(), [&](const std::string &name) {
            return tree.path(name) == head.firstLine;
        });
        EXPECT_NE(listed, names.end()) << head.firstLine;
        long changed = 0, scanned = 0;
        ASSERT_TRUE(summaryCounts(head.result.err,
                                  std::string(c.name) == "find" ? "Found" : "Replaced",
                                  " (stopped)\n", changed, scanned))
            << head.result.err;
        // The run went on only as far as the output already written, a few buffers' worth.
        EXPECT_LT(scanned, kFiles / 2);

        long rewritten = 0;
        for (const std::string &name : names) {
            const std::string text = tree.read(name);
            if (text == "a dog\n")
                ++rewritten;
            else
                EXPECT_EQ(text, "a cat\n") << name;
        }
        EXPECT_EQ(rewritten, std::string(c.name) == "find" ? 0 : changed);
        EXPECT_EQ(tree.allEntries().size(), std::size_t(kFiles + kFolders)); // nothing left over
    }
}

// Broke: a write to standard output that failed for another reason than a closed pipe (here
// a full disk) was dropped without a word and the run exited 0, as if every file listed had
// been seen. It is told as GNU tools tell it, the status says failure, and a run still going
// on stops with every file whole.
TEST(CliProgram, AFailedWriteToStandardOutputIsToldAndFails)
{
    TempTree tree;
    for (int i = 0; i < 3000; ++i)
        tree.write("f" + std::to_string(i) + ".txt", "a cat\n");
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    test::ProgramOptions options;
    options.stdoutFd = full;
    const CliResult result
        = runCli({ "--path", tree.root(), "--find", "cat", "--text", "dog" }, options);
    ::close(full);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("orvane-replace-cli: write error: No space left on device"),
              std::string::npos)
        << result.err;
    long changed = 0, scanned = 0;
    ASSERT_TRUE(summaryCounts(result.err, "Replaced", "", changed, scanned)) << result.err;
    long rewritten = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = tree.read("f" + std::to_string(i) + ".txt");
        if (text == "a dog\n")
            ++rewritten;
        else
            EXPECT_EQ(text, "a cat\n") << i;
    }
    EXPECT_EQ(rewritten, changed);
    EXPECT_LT(rewritten, 3000); // stopped at the first failed write
    EXPECT_EQ(tree.allEntries().size(), 3000u);
}

TEST(CliProgram, UsageErrorsAndHelp)
{
    for (const std::vector<std::string> &arguments :
         { std::vector<std::string> { "--path", "/tmp", "--action", "swap" },
           std::vector<std::string> { "--frobnicate" },
           std::vector<std::string> { "--path", "/tmp", "--find", "a", "--find-file",
                                      "/etc/hostname" } }) {
        const CliResult result = runCli(arguments);
        EXPECT_EQ(result.status, 2) << arguments[0];
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    }
    const CliResult help = runCli({ "--help" });
    EXPECT_EQ(help.status, 0);
    for (
        const char *word :
        { "--path",      "--mask",     "--no-subfolders", "--action",    "--find ",
          "--text ",     "--end ",     "--find-file",     "--text-file", "--end-file",
          "--paths",     "-0, --null", "SIGHUP",          "replace",     "before",
          "after",       "between",    "delete",          "find",        "*.htm,*.html,*.asp,*.txt",
          "Exit status", "--dry-run",  "--diff",          "--json",      "--version",
          "patch -d",    "130",        "{\"bytes\":",     "Examples" })
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    // --version answers before anything is checked or run, as --help does.
    const CliResult version = runCli({ "--path", "/nonexistent", "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "orvane-replace-cli " ORVANE_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// Names may hold line feeds and tabs: with -0 each record ends with NUL, and standard output
// holds records only (the summary goes to standard error), as "xargs -0" wants.
TEST(CliProgram, NullTerminatedRecords)
{
    TempTree tree;
    tree.write("a\nb.txt", "cat");
    tree.write("s\tub/c.txt", "cat");
    const std::string first = tree.path("a\nb.txt");
    const std::string second = tree.path("s\tub/c.txt");

    CliResult result
        = runCli({ "--path", tree.root(), "--action", "find", "--find", "cat", "--paths", "-0" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, first + '\0' + second + '\0');
    EXPECT_EQ(result.err, "Found 2 files in 2 files\n");

    result = runCli({ "--path", tree.root(), "--action", "find", "--find", "cat", "--null" });
    const std::string &out = result.out;
    ASSERT_EQ(std::count(out.begin(), out.end(), '\0'), 2) << out;
    const std::string record = out.substr(0, out.find('\0'));
    EXPECT_TRUE(record.starts_with("a\nb.txt\t" + tree.root() + "\t")) << record;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\t'), 4) << record;
    EXPECT_EQ(result.err, "Found 2 files in 2 files\n");
}

// Ctrl+C, kill and a closed terminal each ask the run to stop, every time: none of them may
// end the program in the middle of a rewrite (a default or reset handler would kill this
// test). A broken pipe is ignored.
TEST(CliSignals, EveryStopSignalStopsTheRunAndNoneKills)
{
    struct sigaction saved[std::size(cli::kStopSignals)];
    struct sigaction savedPipe;
    for (std::size_t i = 0; i < std::size(cli::kStopSignals); ++i)
        sigaction(cli::kStopSignals[i], nullptr, &saved[i]);
    sigaction(SIGPIPE, nullptr, &savedPipe);

    RunState state;
    cli::installStopSignals(state);
    for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
        for (int time = 0; time < 2; ++time) {
            state.Running = true;
            ASSERT_EQ(std::raise(signal), 0);
            EXPECT_FALSE(state.Running) << signal << " time " << time;
        }
    }
    struct sigaction pipeAction;
    sigaction(SIGPIPE, nullptr, &pipeAction);
    EXPECT_EQ(pipeAction.sa_handler, SIG_IGN);

    cli::releaseStopSignals(); // the run is over: a late signal touches nothing
    state.Running = true;
    std::raise(SIGHUP);
    EXPECT_TRUE(state.Running);

    for (std::size_t i = 0; i < std::size(cli::kStopSignals); ++i)
        sigaction(cli::kStopSignals[i], &saved[i], nullptr);
    sigaction(SIGPIPE, &savedPipe, nullptr);
}

TEST(CliProgram, MultiLineTextsFromFiles)
{
    TempTree texts;
    texts.write("start", "<!-- begin -->\r\n");
    texts.write("text", "new\r\nbody\r\n");
    texts.write("end", "<!-- end -->");
    TempTree tree;
    tree.write("page.htm", "head\r\n<!-- begin -->\r\nold\r\n<!-- end -->\r\ntail");
    tree.write("unix.htm", "<!-- begin -->\nold\n<!-- end -->\n"); // lone line feeds
    const CliResult result
        = runCli({ "--path", tree.root(), "--action", "between", "--find-file", texts.path("start"),
                   "--text-file", texts.path("text"), "--end-file", texts.path("end"), "--paths" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, tree.path("page.htm") + "\n");
    EXPECT_EQ(result.err, "Inserted 1 files in 2 files\n");
    EXPECT_EQ(tree.read("page.htm"),
              "head\r\n<!-- begin -->\r\nnew\r\nbody\r\n<!-- end -->\r\ntail");
    EXPECT_EQ(tree.read("unix.htm"), "<!-- begin -->\nold\n<!-- end -->\n");
}

// Every entry of a tree with its bytes (links by their target), for comparing trees and
// for checking that nothing was touched.
std::map<std::string, std::string> snapshot(const std::string &root)
{
    std::map<std::string, std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_symlink())
            entries[relative] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[relative] = "folder";
        else
            entries[relative] = readWholeFile(entry.path().string());
    }
    return entries;
}

// Each usage error: exit 2, the program's name and a hint on standard error, nothing on
// standard output, and the tree exactly as it was (nothing read is enough: the files' access
// is not checked, but nothing may be written, created or removed).
TEST(CliProgram, UsageErrorsLeaveTheTreeUntouched)
{
    TempTree tree;
    tree.write("a.txt", "cat");
    tree.write("sub/b.txt", "cat <x>");
    tree.write("empty", "");
    const std::string root = tree.root();
    const auto before = snapshot(root);
    const struct stat statBefore = tree.stat("a.txt");
    struct Case
    {
        std::vector<std::string> arguments;
        const char *message; // what the first line must hold
    } cases[] = {
        { {}, "no folder and no text given" },
        { { "--find", "cat", "--text", "dog" }, "no folder to search" },
        { { "--path", "", "--find", "cat", "--text", "dog" }, "--path is empty" },
        { { "--path", root, "--mask", "", "--find", "cat", "--text", "dog" }, "--mask is empty" },
        { { "--path", root, "--text", "dog" }, "no text to find" },
        { { "--path", root, "--find", "", "--text", "dog" }, "--find is empty" },
        { { "--path", root, "--find-file", tree.path("empty"), "--text", "dog" },
          "the find text is empty" },
        { { "--path", root, "--find", "cat" }, "--action replace needs --text" },
        { { "--path", root, "--find", "cat", "--action", "before" },
          "--action before needs --text" },
        { { "--path", root, "--find", "cat", "--action", "after" }, "--action after needs --text" },
        { { "--path", root, "--find", "<x>", "--action", "between", "--text", "y" },
          "--action between needs --end" },
        { { "--path", root, "--find", "<x>", "--action", "between", "--text", "y", "--end", "" },
          "--end is empty" },
        { { "--path", root, "--find", "cat", "--action", "delete", "--text", "dog" },
          "--action delete takes no --text" },
        { { "--path", root, "--find", "cat", "--action", "find", "--text-file", "/etc/hostname" },
          "--action find takes no --text-file" },
        { { "--path", root, "--find", "cat", "--text", "dog", "--end", "x" },
          "--action replace takes no --end" },
        { { "--path", tree.path("missing"), "--find", "cat", "--text", "dog" },
          "missing: No such file or directory" },
        { { "--path", tree.path("a.txt"), "--find", "cat", "--text", "dog" },
          "a.txt: not a folder" },
        { { "--path", root, "--find", "cat", "--text", "dog", "--diff", "--json" },
          "--diff cannot be combined with --json" },
        { { "--path", root, "--find", "cat", "--text", "dog", "--json", "-0" },
          "--json cannot be combined with -0" },
        { { "--path", root, "--find", "cat", "--action", "find", "--diff" },
          "--diff shows changes" },
        { { "--path", root, "--find", "cat", "--text", "dog", "--dry-run=yes" },
          "--dry-run takes no value" },
    };
    for (const Case &c : cases) {
        const std::string name = c.message;
        const CliResult result = runCli(c.arguments);
        EXPECT_EQ(result.status, 2) << name;
        EXPECT_EQ(result.out, "") << name;
        EXPECT_TRUE(result.err.starts_with("orvane-replace-cli: ")) << result.err;
        EXPECT_NE(result.err.substr(0, result.err.find('\n')).find(c.message), std::string::npos)
            << result.err;
        EXPECT_TRUE(result.err.ends_with("\nTry 'orvane-replace-cli --help'.\n")) << result.err;
        EXPECT_EQ(snapshot(root), before) << name;
    }
    EXPECT_EQ(tree.stat("a.txt").st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);
    EXPECT_EQ(tree.stat("a.txt").st_ino, statBefore.st_ino);

    const CliResult version = runCli({ "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("orvane-replace-cli ")) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '.'), 2) << version.out;
}

// A tree with the shapes a diff gets wrong: CRLF, no final line feed, bytes that are not
// UTF-8, matches on the first and last lines and close to each other (merged hunks) or
// further apart (separate hunks), names with a space and with a byte that is not UTF-8, a
// file that does not match and one the mask leaves out.
void makeDiffTree(const TempTree &tree)
{
    tree.write("crlf.txt", "cat\r\nx\r\ncat cat\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\ncat");
    static constexpr char kBytes[] = "\xff\xfe cat \xc3\x28\n\0\nl\nl\nl\nl\nl\nl\nl\ncat\n";
    tree.write("bytes.txt", std::string(kBytes, sizeof kBytes - 1));
    tree.write("sub/with space.htm", "<a>old</a>\n\n<a>\nold\n</a> cat\nend without line feed");
    tree.write("sub/n\xe9.txt", "cat");
    tree.write("sub/deeper/near.txt",
               "1\n2\ncat\n3\n4\n5\n6\n7\n8\ncat\n9\n10\n11\n12\n13\n14\n15\ncat\n");
    tree.write("none.txt", "no match here\n");
    tree.write("skip.dat", "cat");
}

// The preview through patch: --diff applied to a copy with "patch -d COPY -p1" (and with
// git apply) gives exactly the tree the real run writes, for every writing action; the
// previewed tree itself is left as it was, and --dry-run lists exactly what the run lists.
TEST(CliProgram, DiffThroughPatchGivesTheRealRunsTree)
{
    struct Case
    {
        std::vector<std::string> arguments;
    } cases[] = {
        { { "--find", "cat", "--text", "dog\nand a new line" } },
        { { "--find", "cat", "--text", "" } },
        { { "--action", "before", "--find", "cat", "--text", "<\r\n" } },
        { { "--action", "after", "--find", "cat", "--text", ">" } },
        { { "--action", "delete", "--find", "cat" } },
        { { "--action", "delete", "--find", "\n" } }, // lines joined, one diff line per file
        { { "--action", "between", "--find", "<a>", "--end", "</a>", "--text", "new\n" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[3]);
        TempTree preview;
        TempTree patched;
        TempTree real;
        TempTree gitApplied;
        for (const TempTree *tree : { &preview, &patched, &real, &gitApplied })
            makeDiffTree(*tree);
        const auto original = snapshot(preview.root());
        const auto withPath = [&](const TempTree &tree, std::vector<std::string> extra) {
            std::vector<std::string> arguments { "--path", tree.root() };
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            return arguments;
        };

        const CliResult diff = runCli(withPath(preview, { "--diff" }));
        const CliResult dryRun = runCli(withPath(preview, { "--dry-run", "--paths" }));
        EXPECT_EQ(snapshot(preview.root()), original);
        const CliResult run = runCli(withPath(real, { "--paths" }));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(diff.status, 0) << diff.err;
        EXPECT_EQ(dryRun.status, 0) << dryRun.err;
        EXPECT_TRUE(diff.out.starts_with("--- ")) << diff.out;

        // The same files in the same order, each under its own tree's root.
        std::string listed = dryRun.out;
        for (std::size_t at; (at = listed.find(preview.root())) != std::string::npos;)
            listed.replace(at, preview.root().size(), real.root());
        EXPECT_EQ(listed, run.out);
        const std::string summary = run.err.substr(0, run.err.size() - 1);
        EXPECT_EQ(dryRun.err, summary + " (dry run: nothing written)\n");
        EXPECT_EQ(diff.err, dryRun.err);

        TempTree scratch;
        scratch.write("changes.patch", diff.out);
        const std::string patch = scratch.path("changes.patch");
        EXPECT_EQ(
            std::system(("patch -s -d '" + patched.root() + "' -p1 < '" + patch + "'").c_str()), 0)
            << diff.out;
        EXPECT_EQ(snapshot(patched.root()), snapshot(real.root())) << diff.out;
        // Outside any repository (a temporary folder inside one would make git apply take
        // paths from the repository's top).
        const std::string gitApply = "cd '" + gitApplied.root() + "' && GIT_CEILING_DIRECTORIES='"
            + std::filesystem::path(gitApplied.root()).parent_path().string()
            + "' git apply --whitespace=nowarn '" + patch + "'";
        EXPECT_EQ(std::system(gitApply.c_str()), 0) << diff.out;
        EXPECT_EQ(snapshot(gitApplied.root()), snapshot(real.root())) << diff.out;
    }
}

// A strict reader for the JSON the program writes: objects, arrays, strings with their
// escapes, integers, true and false. Anything else fails the test.
struct Json
{
    enum Kind { Object, Array, String, Number, Bool } kind = Object;
    std::map<std::string, Json> members;
    std::string text;
    long long number = 0;
    bool flag = false;
    const Json &operator[](const std::string &key) const
    {
        static const Json missing { String, {}, "<missing>" };
        const auto it = members.find(key);
        return it == members.end() ? missing : it->second;
    }
};

bool parseJson(std::string_view &in, Json &value)
{
    const auto skip = [&] {
        while (!in.empty() && (in.front() == ' ' || in.front() == '\n'))
            in.remove_prefix(1);
    };
    const auto parseString = [&](std::string &out) {
        if (in.empty() || in.front() != '"')
            return false;
        in.remove_prefix(1);
        while (!in.empty() && in.front() != '"') {
            const char c = in.front();
            in.remove_prefix(1);
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (in.empty())
                return false;
            const char e = in.front();
            in.remove_prefix(1);
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'u': {
                if (in.size() < 4)
                    return false;
                const unsigned code = std::stoul(std::string(in.substr(0, 4)), nullptr, 16);
                in.remove_prefix(4);
                if (code >= 0x80)
                    return false; // the program escapes only control characters
                out += static_cast<char>(code);
                break;
            }
            default:
                return false;
            }
        }
        if (in.empty())
            return false;
        in.remove_prefix(1);
        return true;
    };
    skip();
    if (in.empty())
        return false;
    if (in.front() == '{') {
        value.kind = Json::Object;
        in.remove_prefix(1);
        skip();
        if (!in.empty() && in.front() == '}') {
            in.remove_prefix(1);
            return true;
        }
        for (;;) {
            skip();
            std::string key;
            if (!parseString(key))
                return false;
            skip();
            if (in.empty() || in.front() != ':')
                return false;
            in.remove_prefix(1);
            if (!parseJson(in, value.members[key]))
                return false;
            skip();
            if (in.empty())
                return false;
            const char c = in.front();
            in.remove_prefix(1);
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }
    if (in.front() == '"') {
        value.kind = Json::String;
        return parseString(value.text);
    }
    if (in.starts_with("true") || in.starts_with("false")) {
        value.kind = Json::Bool;
        value.flag = in.front() == 't';
        in.remove_prefix(value.flag ? 4 : 5);
        return true;
    }
    std::size_t digits = 0;
    while (digits < in.size()
           && (std::isdigit(static_cast<unsigned char>(in[digits]))
               || (digits == 0 && in[digits] == '-')))
        ++digits;
    if (digits == 0)
        return false;
    value.kind = Json::Number;
    value.number = std::stoll(std::string(in.substr(0, digits)));
    in.remove_prefix(digits);
    return true;
}

std::string fromBase64(std::string_view text)
{
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        bits = bits << 6 | static_cast<unsigned>(digits.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

std::vector<Json> jsonLines(std::string_view in)
{
    std::vector<Json> records;
    while (!in.empty()) {
        const std::size_t eol = in.find('\n');
        EXPECT_NE(eol, in.npos) << "every record ends its line";
        if (eol == in.npos)
            break;
        std::string_view line = in.substr(0, eol);
        Json record;
        EXPECT_TRUE(parseJson(line, record)) << in.substr(0, eol);
        EXPECT_TRUE(line.empty()) << "one object per line";
        records.push_back(record);
        in.remove_prefix(eol + 1);
    }
    return records;
}

std::string nameOf(const Json &name)
{
    EXPECT_EQ(name.kind, Json::Object);
    EXPECT_EQ(name.members.size(), 1u);
    if (name.members.count("bytes"))
        return fromBase64(name["bytes"].text);
    return name["text"].text;
}

// --json read back with a strict parser: one object per line, every file with its facts and
// the occurrences handled, a name that is not UTF-8 carried as its bytes, a failure, and the
// summary last. Standard output holds nothing else.
TEST(CliProgram, JsonRecordsReadBack)
{
    TempTree tree;
    tree.write("a.txt", "cat cat\n\"quoted\"\tcat");
    tree.write("n\xe9\n.txt", "cat");
    tree.write("none.txt", "dog");
    const struct stat aBefore = tree.stat("a.txt");

    for (const char *action : { "replace", "find" }) {
        SCOPED_TRACE(action);
        std::vector<std::string> arguments
            = { "--path", tree.root(), "--action", action, "--find", "cat", "--json" };
        if (std::string(action) == "replace") {
            arguments.push_back("--text");
            arguments.push_back("cow!");
            arguments.push_back("--dry-run");
        }
        const CliResult result = runCli(arguments);
        EXPECT_EQ(result.status, 0);
        const std::vector<Json> records = jsonLines(result.out);
        std::map<std::string, Json> files;
        for (const Json &record : records) {
            if (record["type"].text == "file")
                files[nameOf(record["path"])] = record;
        }
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(files.size(), 2u);
        EXPECT_EQ(records.size(), 3u);
        const Json &summary = records.back();
        EXPECT_EQ(summary["type"].text, "summary");
        EXPECT_EQ(summary["action"].text, action);
        EXPECT_EQ(summary["changed"].number, 2);
        EXPECT_EQ(summary["scanned"].number, 3);
        EXPECT_EQ(summary["failed"].number, 0);
        EXPECT_FALSE(summary["stopped"].flag);
        EXPECT_EQ(summary["stopped"].kind, Json::Bool);

        const Json &a = files[tree.path("a.txt")];
        EXPECT_EQ(nameOf(a["name"]), "a.txt");
        EXPECT_EQ(nameOf(a["folder"]), tree.root());
        EXPECT_EQ(a["matches"].number, 3);
        const bool dryRun = std::string(action) == "replace";
        // The size the file has, or for a preview the size the rewrite would give it.
        EXPECT_EQ(a["size"].number, aBefore.st_size + (dryRun ? 3 * 1 : 0));
        EXPECT_EQ(a["date"].text.size(), std::string("2026-12-12T14:05:58+01:00").size())
            << a["date"].text;
        EXPECT_EQ(a["date"].text[10], 'T');
        EXPECT_NE(a["type_text"].text, "");
        EXPECT_EQ(summary["dry_run"].flag, dryRun);

        const Json &odd = files[tree.path("n\xe9\n.txt")];
        EXPECT_TRUE(odd["path"].members.count("bytes")) << "a name that is not UTF-8";
        EXPECT_EQ(nameOf(odd["name"]), "n\xe9\n.txt");
        EXPECT_EQ(odd["matches"].number, 1);
        EXPECT_EQ(files.count(tree.path("none.txt")), 0u);
    }
    EXPECT_EQ(tree.read("a.txt"), "cat cat\n\"quoted\"\tcat"); // the dry run wrote nothing

    // Failures come as records too (as root no file refuses to be read, so the sink is fed
    // directly): the path losslessly, the reason as text, and counted in the summary.
    TempTree scratch;
    const int out = ::open(scratch.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::FILE *errors = std::fopen(scratch.path("err").c_str(), "w");
    ASSERT_TRUE(out >= 0 && errors);
    {
        cli::RawFlags flags;
        flags.path = tree.root();
        flags.find = "cat";
        flags.action = "find";
        flags.json = true;
        const cli::BuiltSettings built = cli::buildSettings(flags);
        ASSERT_EQ(built.error, "");
        cli::CliSink sink(built.cli, out, errors);
        sink.failure({ "/x/\xff\"y\"", "Permission denied" });
        sink.summary({ ActionKind::JustFind, 0, 4, true });
        sink.finish(false);
    }
    ::close(out);
    std::fclose(errors);
    const std::vector<Json> records = jsonLines(readWholeFile(scratch.path("out")));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["type"].text, "failure");
    EXPECT_EQ(nameOf(records[0]["path"]), "/x/\xff\"y\"");
    EXPECT_EQ(records[0]["reason"].text, "Permission denied");
    EXPECT_EQ(records[1]["failed"].number, 1);
    EXPECT_EQ(records[1]["scanned"].number, 4);
    EXPECT_TRUE(records[1]["stopped"].flag);
    EXPECT_EQ(readWholeFile(scratch.path("err")),
              "/x/\xff\"y\": Permission denied\nFound 0 files in 4 files (stopped)\n");
}

// The built program stopped by each signal while it is in the search folder's own files:
// the last thing it prints is the summary of what was done, marked as stopped (never a
// file's path), every file it lists was rewritten and no other, no temporary file is left,
// and it exits with 128 + the signal's number.
TEST(CliSignals, AStoppedRunPrintsItsSummaryAndExits128PlusTheSignal)
{
    constexpr int kFiles = 1000;
    struct Case
    {
        int signal;
        const char *form;
    } cases[] = { { SIGINT, "--paths" }, { SIGTERM, "--json" }, { SIGHUP, "rows" } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        TempTree tree;
        for (int i = 0; i < kFiles; ++i)
            tree.write("f" + std::to_string(i) + ".txt", "a cat");
        std::vector<std::string> arguments
            = { test::cliPath(), "--path", tree.root(), "--find", "cat", "--text", "dog" };
        if (std::string(c.form) != "rows")
            arguments.push_back(c.form);
        test::StartedProgram program(arguments);
        const pid_t child = program.pid();
        // The walk holds the search folder open once the run is on, after the signals are
        // caught: stop it then.
        const std::string fds = "/proc/" + std::to_string(child) + "/fd";
        bool walking = false;
        for (int tries = 0; !walking && tries < 200000; ++tries) {
            std::error_code error;
            for (const auto &fd : std::filesystem::directory_iterator(fds, error)) {
                std::error_code linkError;
                if (std::filesystem::read_symlink(fd.path(), linkError)
                        .string()
                        .starts_with(tree.root())) {
                    walking = true;
                    break;
                }
            }
        }
        ASSERT_TRUE(walking);
        // And once it has rewritten a file, so the summary has something to count: the walk
        // takes the files in the order the folder lists them.
        const std::vector<std::string> order = tree.listing("");
        bool rewrote = false;
        for (int tries = 0; !rewrote && tries < 100000; ++tries) {
            for (std::size_t i = 0; i < 8 && !rewrote; ++i)
                rewrote = readWholeFile(tree.path(order[i])) == "a dog";
        }
        ASSERT_TRUE(rewrote);
        ASSERT_EQ(::kill(child, c.signal), 0);
        const CliResult result = program.wait();
        ASSERT_GE(result.status, 0) << "killed, not stopped";
        EXPECT_EQ(result.status, 128 + c.signal);

        const std::string &out = result.out;
        const std::string &err = result.err;
        int rewritten = 0;
        for (int i = 0; i < kFiles; ++i)
            rewritten += tree.read("f" + std::to_string(i) + ".txt") == "a dog";
        EXPECT_GT(rewritten, 0);
        EXPECT_LT(rewritten, kFiles) << "the run ended before the signal";
        EXPECT_EQ(static_cast<int>(tree.allEntries().size()), kFiles);
        const std::string summary = "Replaced " + std::to_string(rewritten) + " files in ";
        const std::string lastLine = [&] {
            const std::string &stream = std::string(c.form) == "rows" ? out : err;
            const std::size_t start = stream.rfind('\n', stream.size() - 2);
            return stream.substr(start == std::string::npos ? 0 : start + 1);
        }();
        EXPECT_TRUE(lastLine.starts_with(summary)) << lastLine;
        EXPECT_TRUE(lastLine.ends_with(" (stopped)\n")) << lastLine;
        const int listed = static_cast<int>(std::count(out.begin(), out.end(), '\n'))
            - (std::string(c.form) == "--paths" ? 0 : 1);
        EXPECT_EQ(listed, rewritten);
        if (std::string(c.form) == "--paths") {
            EXPECT_EQ(out.find("Replaced"), std::string::npos);
        }
        if (std::string(c.form) == "--json") {
            std::string_view last(out);
            last.remove_prefix(out.rfind('\n', out.size() - 2) + 1);
            Json record;
            ASSERT_TRUE(parseJson(last, record)) << out;
            EXPECT_EQ(record["type"].text, "summary");
            EXPECT_TRUE(record["stopped"].flag);
            EXPECT_EQ(record["changed"].number, rewritten);
        }
    }
}

// Broke: a file named with escape sequences cleared the screen and set the terminal's title
// when listed in rows, with --paths and in a failure line. On a terminal such a name is quoted
// as GNU ls quotes it; a pipe gets the bytes as they are.
TEST(CliTerminal, NamesWithEscapesAreQuotedOnATerminalOnly)
{
    const std::string evil = "x\x1b]0;PWNED\a\x1b[2J.txt";
    const std::string quoted = "'x'$'\\033'']0;PWNED'$'\\a\\033''[2J.txt'";
    const std::string quotedPath = "'/d/x'$'\\033'']0;PWNED'$'\\a\\033''[2J.txt'";
    struct Case
    {
        const char *name;
        bool paths;
        bool terminal;
    };
    for (const Case &c :
         { Case { "rows on a terminal", false, true }, Case { "paths on a terminal", true, true },
           Case { "rows to a pipe", false, false }, Case { "paths to a pipe", true, false } }) {
        SCOPED_TRACE(c.name);
        int out[2];
        if (c.terminal) {
            out[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(out[0], 0);
            ASSERT_EQ(::grantpt(out[0]), 0);
            ASSERT_EQ(::unlockpt(out[0]), 0);
            out[1] = ::open(::ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios raw {};
            ASSERT_EQ(::tcgetattr(out[1], &raw), 0);
            ::cfmakeraw(&raw); // bytes as written, no \r added
            ASSERT_EQ(::tcsetattr(out[1], TCSANOW, &raw), 0);
        } else {
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        }
        ASSERT_GE(out[1], 0);
        std::FILE *errors = ::fdopen(::dup(out[1]), "w");
        ASSERT_NE(errors, nullptr);
        {
            cli::RawFlags flags;
            flags.path = "/";
            flags.find = "cat";
            flags.action = "find";
            flags.pathsOnly = c.paths;
            const cli::BuiltSettings built = cli::buildSettings(flags);
            ASSERT_EQ(built.error, "");
            cli::CliSink sink(built.cli, out[1], errors);
            ResultRow row;
            row.FileName = evil;
            row.FolderPath = "/d";
            sink.fileListed(row, 1);
            sink.failure({ "/d/" + evil, "Permission denied" });
        }
        std::fclose(errors);
        ::close(out[1]);
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, std::size_t(n));
        ::close(out[0]);
        if (c.terminal) {
            EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
            EXPECT_EQ(got.find('\a'), std::string::npos) << got;
            EXPECT_NE(got.find(c.paths ? quotedPath : quoted + "\t/d\t"), std::string::npos) << got;
            EXPECT_NE(got.find(quotedPath + ": Permission denied"), std::string::npos) << got;
        } else {
            EXPECT_NE(got.find(evil), std::string::npos) << got;
            EXPECT_NE(got.find("/d/" + evil + ": Permission denied"), std::string::npos) << got;
        }
    }
}

// Each file is matched in its own encoding: the texts typed in UTF-8 are converted into it
// and match whole characters only.
TEST(CliEncodings, EachFileInItsOwnEncoding)
{
    using namespace std::string_literals;
    TempTree tree;
    // 表, ソ and 能 end in 0x5C in Shift_JIS, each followed by a real backslash.
    const std::string shiftJis = "\x95\x5c\\\x83\x5c\\\x94\x5c\\\r\n"s;
    const std::string utf16 = "\xff\xfeh\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0\r\0\n\0"s;
    const std::string utf16After = "\xff\xfeh\0e\0l\0l\0o\0 \0t\0h\0e\0r\0e\0\r\0\n\0"s;
    const std::string windows1252 = "caf\xe9\n"s;

    // What broke: replacing \ with / changed 6 bytes where the user sees 3 backslashes,
    // cutting 表, ソ and 能 in two.
    tree.write("sj.txt", shiftJis);
    CliResult result = runCli({ "--path", tree.root(), "--find", "\\", "--text", "/", "--encoding",
                                "shift_jis", "--json" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(tree.read("sj.txt"), "\x95\x5c/\x83\x5c/\x94\x5c/\r\n"s);
    EXPECT_NE(result.out.find("\"matches\":3,\"encoding\":\"Shift_JIS\""), std::string::npos)
        << result.out;
    // Without a legacy choice (the C locale's default) such a file is bytes as they are.
    tree.write("sj.txt", shiftJis);
    result = runCli({ "--path", tree.root(), "--find", "\\", "--text", "/", "-n", "--json" });
    EXPECT_NE(result.out.find("\"matches\":6,\"encoding\":\"none\""), std::string::npos)
        << result.out;
    std::filesystem::remove(tree.path("sj.txt"));

    // What broke: not even an ASCII word was found in a UTF-16 file (Notepad's "Unicode").
    tree.write("u16.txt", utf16);
    result = runCli({ "--path", tree.root(), "--find", "world", "--text", "there" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(tree.read("u16.txt"), utf16After);
    EXPECT_NE(result.out.find("(UTF-16LE)"), std::string::npos) << result.out;
    std::filesystem::remove(tree.path("u16.txt"));

    // A replacement the file's encoding cannot hold: refused with the reason, not written
    // with '?'. A find text it cannot hold simply is not there.
    tree.write("w.txt", windows1252);
    result = runCli({ "--path", tree.root(), "--find", "café", "--text", "café 中", "--encoding",
                      "windows-1252" });
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              tree.path("w.txt")
                  + ": the new text can't be written in windows-1252: not changed\n");
    EXPECT_EQ(result.out, "Replaced 0 files in 1 files\n");
    EXPECT_EQ(tree.read("w.txt"), windows1252);
    result = runCli(
        { "--path", tree.root(), "--find", "中", "--action", "find", "--encoding", "cp1252" });
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    result = runCli(
        { "--path", tree.root(), "--find", "café", "--text", "cafè", "--encoding", "latin1" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(tree.read("w.txt"), "caf\xe8\n"s);

    // Unknown names are usage errors, before anything is read.
    result = runCli({ "--path", tree.root(), "--find", "x", "--text", "y", "--encoding", "utf-7" });
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("unknown --encoding utf-7 (use none, GB18030,"), std::string::npos)
        << result.err;
    result = runCli({ "--path", tree.root(), "--find", "x", "--text", "y", "--line-breaks=crlf" });
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("unknown --line-breaks value crlf (use any or exact)"),
              std::string::npos)
        << result.err;
}

// What broke: a find text with a line break, pasted from a CRLF file, never matched it.
// With --line-breaks=any it matches the file's own line breaks, and the inserted line breaks
// are written that way; the default stays exact, as scripts expect.
TEST(CliEncodings, LineBreaksMatchAnyStyleWhenAsked)
{
    TempTree tree;
    tree.write("dos.txt", "<p>one\r\ntwo</p>\r\n");
    tree.write("mac.txt", "<p>one\rtwo</p>\r");
    tree.write("unix.txt", "<p>one\ntwo</p>\n");
    CliResult result
        = runCli({ "--path", tree.root(), "--find", "one\ntwo", "--action", "find", "--paths" });
    EXPECT_EQ(result.out, tree.path("unix.txt") + "\n");
    result = runCli(
        { "--path", tree.root(), "--find", "one\ntwo", "--text", "1\n2", "--line-breaks=any" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(tree.read("dos.txt"), "<p>1\r\n2</p>\r\n");
    EXPECT_EQ(tree.read("mac.txt"), "<p>1\r2</p>\r");
    EXPECT_EQ(tree.read("unix.txt"), "<p>1\n2</p>\n");
}

} // namespace
} // namespace orvane
