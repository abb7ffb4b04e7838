#include "mainwindow/command_line.h"

#include "about/app_version.h"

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

// Valid UTF-8, the only encoding the path box can hold a name in without changing it.
bool validUtf8(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned char lead = byte(i);
        std::size_t length = 1;
        unsigned min = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        unsigned code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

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
    if (folders.size() > 1)
        return failed("one folder at most: '" + folders[1] + "' is one too many");
    if (folders.empty())
        return line;

    const std::string &given = folders.front();
    if (given.empty())
        return failed("the folder's name is empty");
    if (!validUtf8(given))
        return failed(given + ": the name is not valid UTF-8, so the search path cannot hold it");
    // Made absolute as given, without resolving links: "." and "./" are dropped, ".." is kept
    // (lexically it could name another folder when a link is on the way).
    std::filesystem::path path(given);
    if (path.is_relative())
        path = std::filesystem::path(workingFolder) / path;
    bool hasParent = false;
    for (const auto &part : path)
        hasParent = hasParent || part == "..";
    std::string absolute = hasParent ? path.string() : path.lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    struct stat facts
    {
    };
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
