/*
 * Turns the window program's arguments into one action and at most one folder. EarlyAction and
 * DisplayNamed look at the raw arguments before the toolkit starts, stopping at "--".
 * ParseWindowArguments runs afterwards on what the toolkit left: it rejects unknown options and
 * extra folders, then checks the one folder with stat. Every failure comes back through failed, as
 * an Error with its message.
 */
#include "mainwindow/command_line.h"

#include "about/app_version.h"
#include "run/input_checks.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace orvane {

namespace {

bool isHelp(const std::string &argument)
{
    return argument == "--help" || argument == "-h";
}

bool isVersion(const std::string &argument)
{
    return argument == "--version" || argument == "-V";
}

// An Error result carries only the message; its folder stays empty.
WindowCommandLine failed(std::string error)
{
    WindowCommandLine line;
    line.action = WindowCommandLine::Action::Error;
    line.error = std::move(error);
    return line;
}

} // namespace

WindowCommandLine::Action EarlyAction(const std::vector<std::string> &arguments)
{
    for (const std::string &argument : arguments) {
        // Arguments after "--" are names, so a folder called "--help" placed there opens the
        // window instead of printing help.
        if (argument == "--")
            break;
        if (isHelp(argument))
            return WindowCommandLine::Action::Help;
        if (isVersion(argument))
            return WindowCommandLine::Action::Version;
    }
    return WindowCommandLine::Action::OpenWindow;
}

bool DisplayNamed(const std::vector<std::string> &arguments,
                  const std::function<const char *(const char *)> &environment)
{
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        const char *value = environment(name);
        // A variable that is set but empty counts as unset, so DISPLAY= alone still means no
        // display.
        if (value && *value)
            return true;
    }
    for (const std::string &argument : arguments) {
        if (argument == "--")
            break;
        if (argument == "-platform" || argument == "--platform" || argument == "-display"
            || argument == "--display")
            return true;
    }
    return false;
}

WindowCommandLine ParseWindowArguments(const std::vector<std::string> &arguments,
                                       const std::string &workingFolder)
{
    WindowCommandLine line;
    std::vector<std::string> folders;
    bool optionsEnded = false;
    for (const std::string &argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && isHelp(argument)) {
            line.action = WindowCommandLine::Action::Help;
            return line;
        } else if (!optionsEnded && isVersion(argument)) {
            line.action = WindowCommandLine::Action::Version;
            return line;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            return failed("unrecognized option '" + argument + "'");
        } else {
            folders.push_back(argument);
        }
    }
    // Help and version return inside the loop, so "a b -h" prints help rather than this error.
    if (folders.size() > 1)
        return failed("one folder at most: '" + folders[1] + "' is one too many");
    if (folders.empty())
        return line;

    const std::string &given = folders.front();
    if (given.empty())
        return failed("the folder's name is empty");
    // Valid UTF-8 is the only encoding the path box can hold a name in without changing it.
    if (!IsUtf8Name(given))
        return failed(given + ": the name is not valid UTF-8, so the search path cannot hold it");
    // Made absolute as given, without resolving links: "." and "./" are dropped, ".." is kept
    // (lexically it could name another folder when a link is on the way).
    std::filesystem::path path(given);
    if (path.is_relative())
        path = std::filesystem::path(workingFolder) / path;
    bool hasParent = false;
    // The scan covers the whole absolute path, workingFolder included, so "/w/../x" is kept as it
    // is while "/w/./x" becomes "/w/x".
    for (const auto &part : path)
        hasParent = hasParent || part == "..";
    std::string absolute = hasParent ? path.string() : path.lexically_normal().string();
    // The size check keeps "/" itself; "docs/" in /w becomes "/w/docs".
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    struct stat facts
    {
    };
    // stat follows links, so a link to a folder passes; a missing one gives e.g. "nope: No such
    // file or directory".
    if (::stat(absolute.c_str(), &facts) != 0)
        return failed(given + ": " + std::strerror(errno));
    if (!S_ISDIR(facts.st_mode))
        return failed(given + ": " + std::strerror(ENOTDIR));
    line.folder = absolute;
    return line;
}

std::string WindowUsage()
{
    return "Usage: orvane-replace [OPTION]... [FOLDER]\n"
           "Replace, insert or delete a text in many files at once, in a window.\n"
           "\n"
           "FOLDER becomes the search path; everything else starts at its defaults.\n"
           "A leading ~ in the search path box stands for a home folder, as in a shell.\n"
           "\n"
           "  -h, --help     display this help and exit\n"
           "  -V, --version  output version information and exit\n"
           "\n"
           "The options every Qt program understands (-platform, -style...) apply.\n"
           "orvane-replace-cli runs the same engine without a window.\n";
}

std::string WindowVersion()
{
    return std::string("orvane-replace ") + kVersionText + "\n";
}

} // namespace orvane
