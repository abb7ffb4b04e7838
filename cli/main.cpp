// orvane-replace-cli: the batch run without a window. See --help.

#include "cli/cli_options.h"
#include "cli/cli_sink.h"
#include "cli/mask_warning.h"
#include "cli/stop_signals.h"
#include "platform/qt_file_facts.h"
#include "run/batch_run.h"

#include <QCoreApplication>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <unistd.h>

namespace {

int usageError(const std::string &message)
{
    std::fprintf(stderr, "orvane-replace-cli: %s\nTry 'orvane-replace-cli --help'.\n",
                 message.c_str());
    return 2;
}

int runCli(int argc, char **argv)
{
    using namespace orvane;

    // The locale's charset is the default encoding of files that are not UTF-8.
    std::setlocale(LC_CTYPE, "");
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const cli::ParsedFlags parsed = cli::parseArguments(arguments);
    if (!parsed.error.empty())
        return usageError(parsed.error);
    if (parsed.flags.help) {
        const std::string help = cli::helpText();
        std::fwrite(help.data(), 1, help.size(), stdout);
        return 0;
    }
    if (parsed.flags.version) {
        const std::string version = cli::versionText();
        std::fwrite(version.data(), 1, version.size(), stdout);
        return 0;
    }
    if (arguments.empty())
        return usageError("no folder and no text given; try: orvane-replace-cli --path FOLDER "
                          "--find TEXT --text NEW");

    const cli::BuiltSettings built = cli::buildSettings(parsed.flags);
    if (!built.error.empty())
        return usageError(built.error);
    cli::warnAboutMask(built.cli.settings.Mask, stderr);

    // The type texts and dates come from QtCore (MIME database, system locale).
    QCoreApplication application(argc, argv);
    const platform::QtFileFacts facts;

    RunState state;
    cli::CliSink sink(built.cli, STDOUT_FILENO, stderr);
    // Begun before the signals are caught, so an interrupt from then on is never undone.
    BeginRun(state);
    cli::installStopSignals(state);
    WalkRun(built.cli.settings, state, sink, facts);
    cli::releaseStopSignals();
    const int signal = cli::stopSignal();
    sink.finish(signal != 0);

    if (signal != 0)
        return 128 + signal;
    // As "| head" expects of a program it has stopped reading: the status of one SIGPIPE
    // killed, though every file was left whole.
    if (sink.stoppedByClosedOutput())
        return 128 + SIGPIPE;
    if (sink.failureCount() > 0 || sink.outputError() != 0)
        return 2;
    return sink.changedCount() > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Memory or a thread that cannot be had is a failure told like any other (exit 2),
    // never an abort.
    try {
        return runCli(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("orvane-replace-cli: out of memory\n", stderr);
    } catch (const std::exception &problem) {
        std::fprintf(stderr, "orvane-replace-cli: %s\n", problem.what());
    }
    return 2;
}
