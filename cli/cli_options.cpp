#include "cli/cli_options.h"

#include "platform/sys_call.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::cli {

namespace {

struct ValueFlag
{
    std::string_view name;
    std::optional<std::string> RawFlags::*field;
};

constexpr ValueFlag kValueFlags[] = {
    { "--path", &RawFlags::path },          { "--mask", &RawFlags::mask },
    { "--action", &RawFlags::action },      { "--find", &RawFlags::find },
    { "--text", &RawFlags::text },          { "--end", &RawFlags::end },
    { "--find-file", &RawFlags::findFile }, { "--text-file", &RawFlags::textFile },
    { "--end-file", &RawFlags::endFile },
};

struct SwitchFlag
{
    std::string_view name;
    bool RawFlags::*field;
};

constexpr SwitchFlag kSwitchFlags[] = {
    { "--no-subfolders", &RawFlags::noSubfolders },
    { "--paths", &RawFlags::pathsOnly },
    { "--null", &RawFlags::nullTerminated },
    { "-0", &RawFlags::nullTerminated },
    { "--dry-run", &RawFlags::dryRun },
    { "-n", &RawFlags::dryRun },
    { "--diff", &RawFlags::diff },
    { "--json", &RawFlags::json },
    { "--help", &RawFlags::help },
    { "-h", &RawFlags::help },
    { "--version", &RawFlags::version },
    { "-V", &RawFlags::version },
};

struct ActionName
{
    std::string_view name;
    ActionKind action;
};

constexpr ActionName kActionNames[] = {
    { "replace", ActionKind::ReplaceWith }, { "before", ActionKind::InsertBefore },
    { "after", ActionKind::InsertAfter },   { "between", ActionKind::InsertBetween },
    { "delete", ActionKind::Delete },       { "find", ActionKind::JustFind },
};

// Reads a whole file byte for byte: no line end added or removed, NULs kept.
bool readWholeFile(const std::string &path, std::string &bytes, std::string &error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got
            = platform::retryOnSignal([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

// A text given inline or through a file; both at once is ambiguous.
bool takeText(const std::optional<std::string> &inlineText, const std::optional<std::string> &file,
              std::string_view inlineName, std::string_view fileName, std::string &text,
              std::string &error)
{
    if (inlineText && file) {
        error = std::string(inlineName) + " and " + std::string(fileName)
            + " cannot be given together";
        return false;
    }
    if (file)
        return readWholeFile(*file, text, error);
    text = inlineText.value_or(std::string());
    return true;
}

} // namespace

ParsedFlags parseArguments(const std::vector<std::string> &arguments)
{
    ParsedFlags parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        std::string_view name = argument;
        std::optional<std::string> attached;
        if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            attached = std::string(name.substr(equals + 1));
            name = name.substr(0, equals);
        }

        bool known = false;
        for (const ValueFlag &flag : kValueFlags) {
            if (name != flag.name)
                continue;
            known = true;
            if (attached) {
                parsed.flags.*flag.field = std::move(*attached);
            } else if (i + 1 < arguments.size()) {
                parsed.flags.*flag.field = arguments[++i];
            } else {
                parsed.error = std::string(flag.name) + " needs a value";
                return parsed;
            }
            break;
        }
        if (known)
            continue;

        for (const SwitchFlag &flag : kSwitchFlags) {
            if (name != flag.name)
                continue;
            known = true;
            if (attached) {
                parsed.error = std::string(flag.name) + " takes no value";
                return parsed;
            }
            parsed.flags.*flag.field = true;
            break;
        }
        if (!known) {
            parsed.error = name.starts_with("-") ? "unknown option " + argument
                                                 : "unexpected argument " + argument;
            return parsed;
        }
    }
    return parsed;
}

std::string_view actionName(ActionKind action)
{
    for (const ActionName &entry : kActionNames) {
        if (entry.action == action)
            return entry.name;
    }
    return {};
}

std::string versionText()
{
    return std::string("orvane-replace-cli ") + ORVANE_VERSION + "\n";
}

BuiltSettings buildSettings(const RawFlags &flags)
{
    BuiltSettings built;
    RunSettings &settings = built.cli.settings;
    CliSettings &cli = built.cli;
    std::string &error = built.error;

    settings.Action = ActionKind::ReplaceWith;
    if (flags.action) {
        bool found = false;
        for (const ActionName &entry : kActionNames) {
            if (*flags.action == entry.name) {
                settings.Action = entry.action;
                found = true;
            }
        }
        if (!found) {
            error = "unknown action " + *flags.action
                + " (use replace, before, after, between, delete or find)";
            return built;
        }
    }
    const ActionKind action = settings.Action;
    const std::string named = "--action " + std::string(actionName(action));

    // One form of output at a time: each owns standard output.
    if (flags.diff && (flags.json || flags.pathsOnly || flags.nullTerminated)) {
        error = std::string("--diff cannot be combined with ")
            + (flags.json            ? "--json"
                   : flags.pathsOnly ? "--paths"
                                     : "-0");
        return built;
    }
    if (flags.json && (flags.pathsOnly || flags.nullTerminated)) {
        error
            = std::string("--json cannot be combined with ") + (flags.pathsOnly ? "--paths" : "-0");
        return built;
    }
    if (flags.diff && action == ActionKind::JustFind) {
        error = "--diff shows changes, and --action find makes none";
        return built;
    }
    cli.form = flags.diff ? OutputForm::Diff
        : flags.json      ? OutputForm::Json
        : flags.pathsOnly ? OutputForm::Paths
                          : OutputForm::Rows;
    cli.pathsOnly = flags.pathsOnly;
    cli.nullTerminated = flags.nullTerminated;
    cli.dryRun = flags.dryRun || flags.diff;
    settings.Preview = flags.diff ? RunPreview::Diff
        : flags.dryRun            ? RunPreview::List
                                  : RunPreview::None;

    settings.Mask = flags.mask ? *flags.mask : std::string(kDefaultMask);
    settings.SearchPath = flags.path.value_or(std::string());
    settings.IncludeSubfolders = !flags.noSubfolders;
    // The window's own check, kept for its answer; the messages are the command line's.
    built.validation = ValidateRun(settings.Mask, settings.SearchPath);
    if (!flags.path) {
        error = "no folder to search: give --path FOLDER";
        return built;
    }
    if (settings.SearchPath.empty()) {
        error = "--path is empty";
        return built;
    }
    if (settings.Mask.empty()) {
        error = "--mask is empty (\"*.*\" visits every file)";
        return built;
    }

    // What each action needs and what it would ignore, before anything is read.
    const bool takesInsert = action == ActionKind::ReplaceWith || action == ActionKind::InsertBefore
        || action == ActionKind::InsertAfter || action == ActionKind::InsertBetween;
    const bool takesEnd = action == ActionKind::InsertBetween;
    if (!flags.find && !flags.findFile) {
        error = "no text to find: give --find TEXT or --find-file FILE";
        return built;
    }
    if (takesInsert && !flags.text && !flags.textFile) {
        error = named + " needs --text TEXT or --text-file FILE (--text '' for an empty text)";
        return built;
    }
    if (!takesInsert && (flags.text || flags.textFile)) {
        error = named + " takes no " + (flags.text ? "--text" : "--text-file");
        return built;
    }
    if (takesEnd && !flags.end && !flags.endFile) {
        error = named + " needs --end TEXT or --end-file FILE";
        return built;
    }
    if (!takesEnd && (flags.end || flags.endFile)) {
        error = named + " takes no " + (flags.end ? "--end" : "--end-file")
            + " (only --action between does)";
        return built;
    }

    if (!takeText(flags.find, flags.findFile, "--find", "--find-file", settings.FindText, error))
        return built;
    if (takesInsert
        && !takeText(flags.text, flags.textFile, "--text", "--text-file", settings.InsertText,
                     error))
        return built;
    if (takesEnd
        && !takeText(flags.end, flags.endFile, "--end", "--end-file", settings.EndText, error))
        return built;
    if (settings.FindText.empty()) {
        error = flags.find ? "--find is empty: an empty text matches nothing"
                           : *flags.findFile + ": the find text is empty";
        return built;
    }
    if (takesEnd && settings.EndText.empty()) {
        error = flags.end ? "--end is empty: an empty end marker matches nothing"
                          : *flags.endFile + ": the end marker is empty";
        return built;
    }

    // The search folder: it must be one (a link to one counts, as the user named it).
    struct stat facts
    {
    };
    if (::stat(settings.SearchPath.c_str(), &facts) != 0) {
        error = settings.SearchPath + ": " + std::strerror(errno);
        return built;
    }
    if (!S_ISDIR(facts.st_mode)) {
        error = settings.SearchPath + ": not a folder";
        return built;
    }
    return built;
}

std::string helpText()
{
    return R"HELP(Usage: orvane-replace-cli --path FOLDER --find TEXT [--action ACTION]
                          [--text TEXT] [--end TEXT] [options]

Applies one action to every file under FOLDER whose name passes the mask, and
lists each file the action matched. Matched files are rewritten safely: the new
text is written to a temporary file, synced, and only then put in place.
Nothing has a destructive default: each action's texts must be given, and
--dry-run or --diff show what a run would do without writing anything.

Options:
  --path FOLDER       the folder to search (required; must be a folder)
  --mask MASK         the file extensions to visit, comma-separated
                      (default "*.htm,*.html,*.asp,*.txt"); an entry matches
                      the part of a name from its last dot, case counts;
                      "*.*" alone visits every file
  --no-subfolders     visit only the files directly in FOLDER
  --action ACTION     what to do with every occurrence of the find text:
                        replace  replace it with the --text (default)
                        before   insert the --text before it
                        after    insert the --text after it
                        between  replace what lies between it and the next
                                 --end marker with the --text
                        delete   remove it
                        find     change nothing, only list the files
  --find TEXT         the text to find, matched exactly (case counts); must
                      not be empty
  --text TEXT         the replacement or inserted text; needed by replace,
                      before, after and between (--text '' means an empty
                      text), refused by delete and find
  --end TEXT          the end marker; needed by between, refused by the others
  --find-file FILE    take the find text from FILE, byte for byte
  --text-file FILE    take the replacement or inserted text from FILE
  --end-file FILE     take the end marker from FILE
                      (the -file forms keep line ends, so texts may span lines)
  -n, --dry-run       write nothing; list exactly the files the run would list
                      (with the size each would have)
  --diff              write nothing; print a unified diff of every change the
                      run would make (names relative to FOLDER with a/ and b/,
                      3 lines of context, bytes kept as they are), so that
                      "patch -d FOLDER -p1" or "git apply" makes exactly the
                      changes the run would make
  --json              print one JSON object per line (see below)
  --paths             print each listed file's full path only
  -0, --null          end each listed file's record with a NUL byte instead of
                      a line feed, so names holding line feeds or tabs stay
                      unambiguous (with --paths, as "xargs -0" reads them)
  -h, --help          show this help
  -V, --version       show the program's version

Output:
  One line per matched file: name, folder, size, type and date, separated by
  tabs, then the summary line, such as "Replaced 3 files in 10 files".
  With --paths, -0, --json or --diff, standard output holds only the records
  (paths, JSON objects or the diff) and the summary line goes to standard
  error. A preview's summary ends with "(dry run: nothing written)".
  Problems with single files are printed on standard error as "path: reason";
  the run goes on with the next file.

JSON (--json):
  {"type":"file","path":P,"name":P,"folder":P,"size":BYTES,"type_text":TEXT,
   "date":"2026-12-12T14:05:58+01:00","matches":N}
      a listed file; "matches" counts the occurrences the action handled in it
  {"type":"failure","path":P,"reason":TEXT}
      a file or folder that could not be handled
  {"type":"summary","action":"replace","changed":N,"scanned":N,"failed":N,
   "stopped":false,"dry_run":false}
      always the last line
  Each name P is {"text":"..."} when it is valid UTF-8 and otherwise
  {"bytes":"..."} holding its raw bytes in base64, so no name is lost.

Stopping:
  Ctrl+C, a closed terminal (SIGHUP) or SIGTERM stop the run after the file
  under way; no file is left half written and no temporary file is left
  behind. The summary of what was done still prints, marked "(stopped)", and
  the exit status is 128 + the signal's number (130 for Ctrl+C). A second
  signal does not end the program sooner: it still stops after that file.

Exit status:
  0    at least one file matched
  1    no file matched
  2    the arguments were wrong (nothing is read or written then), or a file or
       folder could not be handled
  128+N  the run was stopped by signal N

Examples:
  orvane-replace-cli --path ~/site --mask "*.html" --find 2023 --text 2024
  orvane-replace-cli --path ~/site --find 2023 --text 2024 --diff | less
  orvane-replace-cli --path ~/site --find 2023 --text 2024 --diff > site.patch
      then: patch -d ~/site -p1 < site.patch
  orvane-replace-cli --path ~/site --find "<!-- ad -->" --action delete -n
  orvane-replace-cli --path ~/site --action find --find TODO --paths -0 |
      xargs -0 ls -l
  orvane-replace-cli --path ~/site --action find --find TODO --json |
      jq -r 'select(.type == "file") | .path.text'
)HELP";
}

} // namespace orvane::cli
