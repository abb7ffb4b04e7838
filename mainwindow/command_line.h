#pragma once

// The window program's command line: --help and --version, which need no display, and one
// folder that becomes the search path (what a file manager's "Open With" passes).

#include <functional>
#include <string>
#include <vector>

namespace orvane {

struct WindowCommandLine
{
    enum class Action { OpenWindow, Help, Version, Error };
    Action action = Action::OpenWindow;
    std::string folder; // absolute; empty when none was given
    std::string error; // for Error: what is wrong, without the program's name
};

// Looked for before the toolkit starts (it would abort without a display): --help, -h,
// --version or -V anywhere before "--". Every argument is taken as it comes, so this also
// runs on arguments the toolkit has not yet taken its own options from.
WindowCommandLine::Action EarlyAction(const std::vector<std::string> &arguments);

// Whether the toolkit has a display to open the window on: an X or Wayland display in the
// environment, or a platform chosen by QT_QPA_PLATFORM or -platform.
bool DisplayNamed(const std::vector<std::string> &arguments,
                  const std::function<const char *(const char *)> &environment);

// The arguments left after the toolkit took its own (-platform, -style...): options, then at
// most one folder, which must exist and be a folder. `workingFolder` makes a relative folder
// absolute.
WindowCommandLine ParseWindowArguments(const std::vector<std::string> &arguments,
                                       const std::string &workingFolder);

std::string WindowUsage();
std::string WindowVersion();

} // namespace orvane
