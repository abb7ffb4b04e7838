// Orvane Replace: the desktop program. Everything lives in the main window.

#include "about/app_identity.h"
#include "mainwindow/command_line.h"
#include "mainwindow/main_window.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int say(const std::string &text, std::FILE *stream, int status)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    using orvane::WindowCommandLine;
    // Answered before the toolkit starts: without a display it would abort.
    const std::vector<std::string> raw(argv + 1, argv + argc);
    switch (orvane::EarlyAction(raw)) {
    case WindowCommandLine::Action::Help:
        return say(orvane::WindowUsage(), stdout, 0);
    case WindowCommandLine::Action::Version:
        return say(orvane::WindowVersion(), stdout, 0);
    default:
        break;
    }
    // Without any display the toolkit would abort (status 134) with a message about plugins:
    // say what is missing instead.
    if (!orvane::DisplayNamed(raw, [](const char *name) { return std::getenv(name); }))
        return say("orvane-replace: no display to open the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set)\nTry 'orvane-replace --help' for more information.\n",
                   stderr, 2);

    QApplication app(argc, argv);
    orvane::SetUpApplication(app);

    // The toolkit has taken its own options out of argv: what is left is ours, as bytes.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::error_code noFolder;
    const WindowCommandLine line
        = orvane::ParseWindowArguments(arguments, std::filesystem::current_path(noFolder).string());
    if (line.action == WindowCommandLine::Action::Error)
        return say("orvane-replace: " + line.error
                       + "\nTry 'orvane-replace --help' for more information.\n",
                   stderr, 2);

    orvane::frmMain window;
    if (!line.folder.empty())
        window.setSearchPath(QString::fromUtf8(line.folder));
    window.show();
    return app.exec();
}
