// The window program's command line: what it does with --help, --version and a folder.

#include "mainwindow/command_line.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace orvane {
namespace {

using Action = WindowCommandLine::Action;

// EarlyAction looks only at the raw arguments. The table expects --help, -h, --version or -V
// before "--" to win, even after a folder or among toolkit options such as "-platform xcb".
// Anything after "--" is a name, so "-- --help" still opens the window.
TEST(WindowCommandLine, HelpAndVersionAreFoundBeforeTheToolkitStarts)
{
    struct Row
    {
        const char *name;
        std::vector<std::string> arguments;
        Action expected;
    };
    const Row rows[] = {
        { "nothing", {}, Action::OpenWindow },
        { "--help", { "--help" }, Action::Help },
        { "-h after a folder", { "/tmp", "-h" }, Action::Help },
        { "--version among the toolkit's options",
          { "-platform", "xcb", "--version" },
          Action::Version },
        { "-V", { "-V" }, Action::Version },
        { "after -- it is a folder's name", { "--", "--help" }, Action::OpenWindow },
        { "a folder", { "/tmp" }, Action::OpenWindow },
    };
    for (const Row &row : rows)
        EXPECT_EQ(EarlyAction(row.arguments), row.expected) << row.name;
}

// DisplayNamed gets the arguments and a lookup that stands in for the environment. Per the table,
// a non-empty DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM names a display, and so does a -platform
// or -display option before "--". Empty values name none.
TEST(WindowCommandLine, ADisplayIsNamedByTheEnvironmentOrAnOption)
{
    struct Row
    {
        const char *name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> arguments;
        bool expected;
    };
    const Row rows[] = {
        { "nothing", {}, {}, false },
        { "X", { { "DISPLAY", ":0" } }, {}, true },
        { "Wayland", { { "WAYLAND_DISPLAY", "wayland-0" } }, {}, true },
        { "a platform chosen", { { "QT_QPA_PLATFORM", "offscreen" } }, {}, true },
        { "empty values are none", { { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" } }, {}, false },
        { "-platform", {}, { "-platform", "offscreen" }, true },
        { "-display", {}, { "-display", ":1" }, true },
        { "a folder named so, after --", {}, { "--", "-platform" }, false },
    };
    for (const Row &row : rows) {
        // Answers like getenv: nullptr for a variable the row does not set, otherwise a pointer
        // into the row's own map, which stays valid for this pass of the loop.
        const auto lookup = [&row](const char *name) -> const char * {
            const auto found = row.environment.find(name);
            return found == row.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(DisplayNamed(row.arguments, lookup), row.expected) << row.name;
    }
}

// Regression: "orvane-replace DIR" ignored the folder, so a file manager's "Open With" opened
// an empty window.
TEST(WindowCommandLine, OneFolderBecomesAnAbsoluteSearchPath)
{
    // The temporary folder plays the working folder. Because base is passed as such, relative
    // arguments resolve under it, and the missing-folder and not-a-folder errors come from the
    // real file system.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string base = root.path().toStdString();
    std::filesystem::create_directories(base + "/site/pages");
    std::filesystem::create_directories(base + "/--odd");
    // A plain file beside the folders, for the "Not a directory" row.
    std::ofstream(base + "/site/file.txt") << "x";

    struct Row
    {
        const char *name;
        std::vector<std::string> arguments;
        Action action;
        std::string folder; // or, for an error, a part of its text
    };
    // For error rows the last column is a part that the error text must contain. Worked cases: "."
    // gives base itself and "./site/" drops both the dot and the slash, but "site/pages/.." is
    // kept as given rather than folded to base + "/site".
    const Row rows[] = {
        { "no folder", {}, Action::OpenWindow, "" },
        { "absolute", { base + "/site" }, Action::OpenWindow, base + "/site" },
        { "relative to the working folder",
          { "site/pages" },
          Action::OpenWindow,
          base + "/site/pages" },
        { "dot", { "." }, Action::OpenWindow, base },
        { "trailing slash and ./", { "./site/" }, Action::OpenWindow, base + "/site" },
        { "kept as given where .. could cross a link",
          { "site/pages/.." },
          Action::OpenWindow,
          base + "/site/pages/.." },
        { "a name like an option, after --",
          { "--", "--odd" },
          Action::OpenWindow,
          base + "/--odd" },
        { "missing", { "nowhere" }, Action::Error, "nowhere: No such file or directory" },
        { "a file", { "site/file.txt" }, Action::Error, "site/file.txt: Not a directory" },
        { "two folders", { "site", "site/pages" }, Action::Error, "'site/pages'" },
        { "unknown option", { "--frobnicate" }, Action::Error, "unrecognized option" },
        { "not UTF-8", { "bad\xff" }, Action::Error, "not valid UTF-8" },
        { "empty", { "" }, Action::Error, "empty" },
    };
    for (const Row &row : rows) {
        const WindowCommandLine line = ParseWindowArguments(row.arguments, base);
        EXPECT_EQ(line.action, row.action) << row.name;
        if (row.action == Action::Error) {
            // An error row also needs an empty folder, so an error never comes back with a path to
            // open.
            EXPECT_NE(line.error.find(row.folder), std::string::npos)
                << row.name << ": " << line.error;
            EXPECT_TRUE(line.folder.empty()) << row.name;
        } else {
            EXPECT_EQ(line.folder, row.folder) << row.name;
        }
    }
}

} // namespace
} // namespace orvane
