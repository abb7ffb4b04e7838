/*
 * Turns the words after the program name into RawFlags, then turns RawFlags into the RunSettings
 * and CliSettings a run needs, in two separate calls. parseArguments runs getopt_long over
 * kOptions and stores each returned code in RawFlags through the member pointers that valueField
 * and switchField hand back. buildSettings then resolves the action, the output form, the encoding
 * and line-break choices and the texts (inline, or read from a file by takeText), and finally
 * checks the search folder. Each stage stops at its first problem and reports it in the result's
 * error string, with whatever it had filled in so far. parseArguments resets getopt's process-wide
 * globals (optind, opterr) on each call, so every call starts its scan from scratch.
 */
#include "cli/cli_options.h"

#include "platform/sys_call.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::cli {

namespace {

// Long-only options get codes past every character.
enum OptionCode : int {
    // Codes start at 256 so that no long-only code can equal a character getopt_long returns for a
    // short option or as ':' or '?'.
    kPath = 256,
    kMask,
    kAction,
    kFind,
    kText,
    kEnd,
    kFindFile,
    kTextFile,
    kEndFile,
    kHardLinks,
    kNoSubfolders,
    kPaths,
    kDiff,
    kJson,
    kBinary,
    kNoIgnore,
    kEncoding,
    kLineBreaks,
};

// Long options whose val is a letter ('0', 'n', 'h', 'V') share that code with their short form,
// so "-0" and "--null" land in the same RawFlags field. The all-null entry ends the table for
// getopt_long; longName and unknownOption skip it by testing entry.name.
const option kOptions[] = {
    { "path", required_argument, nullptr, kPath },
    { "mask", required_argument, nullptr, kMask },
    { "action", required_argument, nullptr, kAction },
    { "find", required_argument, nullptr, kFind },
    { "text", required_argument, nullptr, kText },
    { "end", required_argument, nullptr, kEnd },
    { "find-file", required_argument, nullptr, kFindFile },
    { "text-file", required_argument, nullptr, kTextFile },
    { "end-file", required_argument, nullptr, kEndFile },
    { "hard-links", required_argument, nullptr, kHardLinks },
    { "no-subfolders", no_argument, nullptr, kNoSubfolders },
    { "paths", no_argument, nullptr, kPaths },
    { "null", no_argument, nullptr, '0' },
    { "dry-run", no_argument, nullptr, 'n' },
    { "diff", no_argument, nullptr, kDiff },
    { "json", no_argument, nullptr, kJson },
    { "binary", no_argument, nullptr, kBinary },
    { "no-ignore", no_argument, nullptr, kNoIgnore },
    { "encoding", required_argument, nullptr, kEncoding },
    { "line-breaks", required_argument, nullptr, kLineBreaks },
    { "help", no_argument, nullptr, 'h' },
    { "version", no_argument, nullptr, 'V' },
    { nullptr, 0, nullptr, 0 },
};
// Leading ':' tells a missing value apart from an unknown option.
constexpr const char *kShortOptions = ":0nhV";

// Returns the RawFlags string field for an option that takes a value, or nullptr for any other
// code. parseArguments treats a non-null result as "takes a value", which is what applies the
// given-twice check. There is one case for each required_argument entry in kOptions.
std::optional<std::string> RawFlags::*valueField(int code)
{
    switch (code) {
    case kPath:
        return &RawFlags::path;
    case kMask:
        return &RawFlags::mask;
    case kAction:
        return &RawFlags::action;
    case kFind:
        return &RawFlags::find;
    case kText:
        return &RawFlags::text;
    case kEnd:
        return &RawFlags::end;
    case kFindFile:
        return &RawFlags::findFile;
    case kTextFile:
        return &RawFlags::textFile;
    case kEndFile:
        return &RawFlags::endFile;
    case kHardLinks:
        return &RawFlags::hardLinks;
    case kEncoding:
        return &RawFlags::encoding;
    case kLineBreaks:
        return &RawFlags::lineBreaks;
    default:
        return nullptr;
    }
}

// Returns the RawFlags bool for each no_argument option, or nullptr. It is also used when
// getopt_long returns '?', to tell a switch given "=value" apart from an unknown option.
bool RawFlags::*switchField(int code)
{
    switch (code) {
    case kNoSubfolders:
        return &RawFlags::noSubfolders;
    case kPaths:
        return &RawFlags::pathsOnly;
    case '0':
        return &RawFlags::nullTerminated;
    case 'n':
        return &RawFlags::dryRun;
    case kDiff:
        return &RawFlags::diff;
    case kJson:
        return &RawFlags::json;
    case kBinary:
        return &RawFlags::binary;
    case kNoIgnore:
        return &RawFlags::noIgnore;
    case 'h':
        return &RawFlags::help;
    case 'V':
        return &RawFlags::version;
    default:
        return nullptr;
    }
}

// "--path": how an option is named in messages.
std::string longName(int code)
{
    // Short-only codes also find their long entry here, so longName('n') gives "--dry-run" and
    // longName('0') gives "--null".
    for (const option &entry : kOptions) {
        if (entry.name && entry.val == code)
            return std::string("--") + entry.name;
    }
    // Used only for a code with no table entry, such as an unknown short letter.
    return std::string("-") + char(code);
}

// "--pa" could be --path or --paths: named as such rather than as unknown.
std::string unknownOption(std::string_view typed)
{
    // A word such as "--pa=x" is cut to "pa". It is then compared with every long name as a
    // prefix, which gives "--path, --paths". A comma means two or more candidates, so it is
    // reported as ambiguous. A single dash, or zero or one candidate, falls through to "unknown
    // option" followed by the word as typed.
    std::string_view name = typed;
    if (name.starts_with("--")) {
        name.remove_prefix(2);
        name = name.substr(0, name.find('='));
        std::string candidates;
        for (const option &entry : kOptions) {
            // The empty-name test keeps "--=x" from counting every option as a candidate.
            if (entry.name && !name.empty() && std::string_view(entry.name).starts_with(name))
                candidates += (candidates.empty() ? "--" : ", --") + std::string(entry.name);
        }
        if (candidates.find(',') != std::string::npos)
            return "option --" + std::string(name) + " is ambiguous (" + candidates + ")";
    }
    return "unknown option " + std::string(typed);
}

// One row of the table that maps an --action spelling to its ActionKind.
struct ActionName
{
    std::string_view name;
    ActionKind action;
};

// buildSettings reads this table to parse --action, and actionName reads it to print one, so both
// directions use the same spellings.
constexpr ActionName kActionNames[] = {
    { "replace", ActionKind::ReplaceWith }, { "before", ActionKind::InsertBefore },
    { "after", ActionKind::InsertAfter },   { "between", ActionKind::InsertBetween },
    { "delete", ActionKind::Delete },       { "find", ActionKind::JustFind },
};

// Reads a whole file byte for byte: no line end added or removed, NULs kept.
bool readWholeFile(const std::string &path, std::string &bytes, std::string &error)
{
    // O_NOCTTY keeps a terminal named as a text file from becoming the process's controlling
    // terminal. The file is read in 64 KiB chunks until read returns 0, so a file whose size is
    // not known in advance, such as a pipe, is read whole too.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Clears the output first so the result is only this file's bytes. On a read error, what was
    // read so far stays in bytes, but false is returned.
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got
            = platform::retryOnSignal([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) {
            // The errno text is taken before close, which could change errno.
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
    // Gives the text from the file when only the file is named, or the inline text otherwise. With
    // neither given it yields an empty string. buildSettings calls this only after checking that
    // the action needs the text, and it rejects an empty find text afterwards.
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
    // The copies start with a program name at index 0, because getopt_long starts scanning at
    // index 1. The pointers in argv point into words, so words must not grow after they are taken.
    // Every insert happens first, and the trailing nullptr fills argv[argc].
    ParsedFlags parsed;
    // getopt_long permutes argv: it works on copies, so the caller's strings stay as they are.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.emplace_back("orvane-replace-cli");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = int(words.size());

    // Only value options are recorded, so a repeated switch such as "-n -n" is accepted.
    std::vector<int> given; // the value options seen so far
    optind = 0; // start afresh: a full re-initialisation in glibc
    opterr = 0; // our messages, not getopt's
    for (;;) {
        // Because every kOptions entry has a null flag pointer, a long option returns its val, and
        // that is the same code space valueField and switchField switch on.
        const int code = ::getopt_long(argc, argv.data(), kShortOptions, kOptions, nullptr);
        if (code == -1)
            break;
        // Only long options take values.
        if (code == ':') {
            // getopt_long returns ':' here only because kShortOptions begins with ':'. optopt then
            // holds the option's val, so "--path" as the last word gives "--path needs a value".
            parsed.error = longName(optopt) + " needs a value";
            return parsed;
        }
        if (code == '?') {
            // A known code here can only be a long switch given "=value"; an unknown long
            // option leaves optopt 0, and its whole word was read.
            if (optopt != 0 && switchField(optopt))
                parsed.error = longName(optopt) + " takes no value";
            else if (optopt != 0)
                parsed.error = std::string("unknown option -") + char(optopt);
            else
                parsed.error = unknownOption(argv[optind - 1]);
            // argv[optind - 1] is the whole word that getopt_long gave up on, including any
            // "=value".
            return parsed;
        }
        // A value option given twice is refused rather than letting the last one win. For example,
        // "--find a --find b" gives "--find given more than once".
        if (auto field = valueField(code)) {
            if (std::find(given.begin(), given.end(), code) != given.end()) {
                parsed.error = longName(code) + " given more than once";
                return parsed;
            }
            given.push_back(code);
            // optarg points into words, which die when this function returns, so the value is
            // copied into the std::string.
            parsed.flags.*field = std::string(optarg);
        } else if (auto flag = switchField(code)) {
            parsed.flags.*flag = true;
        }
    }
    // getopt_long moves non-option words behind the options, and everything after "--" stays there
    // too, so only the first leftover word is named. For example, "foo --path x" parses --path,
    // then reports "unexpected argument foo".
    if (optind < argc)
        parsed.error = std::string("unexpected argument ") + argv[optind];
    return parsed;
}

// Returns an empty view for an action that has no row in kActionNames.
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
    // ORVANE_VERSION is a string macro defined outside this code, by the build.
    return std::string("orvane-replace-cli ") + ORVANE_VERSION + "\n";
}

// The checks run in a fixed order, and the first failure sets error and returns. Every failure,
// whether a bad name, a conflict, a missing or unwanted text, an unreadable text file or a bad
// folder, is caught before any file of the tree is read.
BuiltSettings buildSettings(const RawFlags &flags)
{
    BuiltSettings built;
    RunSettings &settings = built.cli.settings;
    CliSettings &cli = built.cli;
    std::string &error = built.error;

    settings.Action = ActionKind::ReplaceWith;
    if (flags.action) {
        bool found = false;
        // The spellings are distinct, so at most one row matches even though the loop does not
        // break.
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
    // Used as the subject of the per-action messages, such as "--action delete takes no --text".
    const std::string named = "--action " + std::string(actionName(action));

    // One form of output at a time: each owns standard output.
    if (flags.diff && (flags.json || flags.pathsOnly || flags.nullTerminated)) {
        // When several conflicting forms are given, --json is named first, then --paths, then -0.
        // For example, "--diff --paths -0" reports --paths.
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
    // After the checks above, --diff and --json each stand alone. -0 without --paths or --json
    // leaves the Rows form, with only nullTerminated set.
    cli.form = flags.diff ? OutputForm::Diff
        : flags.json      ? OutputForm::Json
        : flags.pathsOnly ? OutputForm::Paths
                          : OutputForm::Rows;
    cli.pathsOnly = flags.pathsOnly;
    cli.nullTerminated = flags.nullTerminated;
    // --diff always implies a dry run, because the diff only shows what a run would write.
    cli.dryRun = flags.dryRun || flags.diff;
    settings.Preview = flags.diff ? RunPreview::Diff
        : flags.dryRun            ? RunPreview::List
                                  : RunPreview::None;
    // Only what the form prints is worked out; a large file's hunks go out as they are made.
    settings.RowDetails = cli.form == OutputForm::Rows || cli.form == OutputForm::Json;
    // Only the JSON form prints "matches" and sizes, so only it asks the run to work them out.
    settings.MatchCounts = cli.form == OutputForm::Json;
    settings.BytesTold = cli.form == OutputForm::Json;
    settings.ChangesInParts = true;

    settings.IncludeBinary = flags.binary;
    settings.IncludeIgnored = flags.noIgnore;
    if (flags.hardLinks) {
        if (*flags.hardLinks == "copy") {
            settings.HardLinks = HardLinkMode::Copy;
        } else if (*flags.hardLinks == "through") {
            settings.HardLinks = HardLinkMode::Through;
        } else {
            error = "unknown --hard-links value " + *flags.hardLinks + " (use copy or through)";
            return built;
        }
    }

    // Files that are not UTF-8 are read in the locale's legacy encoding unless told.
    settings.LegacyEncoding = LocaleLegacyEncoding();
    if (flags.encoding) {
        const std::optional<Encoding> chosen = LegacyEncodingFromLabel(*flags.encoding);
        if (!chosen) {
            std::string names;
            // The message lists the labels LegacyEncodings reports, so it matches exactly what is
            // accepted.
            for (const Encoding each : LegacyEncodings())
                names += (names.empty() ? "" : ", ") + std::string(EncodingName(each));
            error = "unknown --encoding " + *flags.encoding + " (use " + names + ")";
            return built;
        }
        settings.LegacyEncoding = *chosen;
    }
    // Scripts expect exact bytes: a line break matches only itself unless asked.
    if (flags.lineBreaks) {
        // "exact" is accepted and leaves AnyLineBreak as it was. Any other word is refused.
        if (*flags.lineBreaks == "any") {
            settings.AnyLineBreak = true;
        } else if (*flags.lineBreaks != "exact") {
            error = "unknown --line-breaks value " + *flags.lineBreaks + " (use any or exact)";
            return built;
        }
    }

    // The default mask applies only when --mask is absent. "--mask ''" stays empty and is refused
    // below.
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
    // Every action needs a find text, including find and delete.
    if (!flags.find && !flags.findFile) {
        error = "no text to find: give --find TEXT or --find-file FILE";
        return built;
    }
    // Presence is what counts here, not content: "--text ''" leaves an engaged optional holding an
    // empty string, so it passes.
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
    // The inline form is named when both --end and --end-file are given, and the message also says
    // which action takes an end marker.
    if (!takesEnd && (flags.end || flags.endFile)) {
        error = named + " takes no " + (flags.end ? "--end" : "--end-file")
            + " (only --action between does)";
        return built;
    }

    // The texts are read only after every presence check has passed, so a usage error never opens
    // a text file. A text given both inline and as a file is reported by takeText here.
    if (!takeText(flags.find, flags.findFile, "--find", "--find-file", settings.FindText, error))
        return built;
    if (takesInsert
        && !takeText(flags.text, flags.textFile, "--text", "--text-file", settings.InsertText,
                     error))
        return built;
    if (takesEnd
        && !takeText(flags.end, flags.endFile, "--end", "--end-file", settings.EndText, error))
        return built;
    // The message names its source. An inline text blames --find, while a file that was read but
    // empty is named by its path.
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
    // stat follows symbolic links, so a link to a folder passes. A missing path reports the errno
    // text, such as "No such file or directory".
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

// The usage text printed for --help, returned exactly as written in the raw string literal below.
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
  --binary            also change binary files: those with a NUL byte in their
                      first 64 KiB (unless a UTF-16/32 byte-order mark says
                      they are text) or starting like an image, archive, PDF
                      or program; by default one that holds the find text is
                      left alone, not listed, and counted as skipped
  --no-ignore         also enter version-control folders (.git, .hg, .svn,
                      .bzr, _darcs, CVS) and what ignore files exclude; by
                      default .gitignore files (inside a git work tree, with
                      .git/info/exclude and git's global excludes file) and
                      .ignore files (anywhere) are honoured as git does
  --encoding NAME     the encoding of files that have no byte-order mark and
                      are not valid UTF-8: none (bytes as they are), GB18030
                      (also GBK, GB2312), Big5, Shift_JIS, EUC-JP, EUC-KR,
                      windows-1250, windows-1251, windows-1252, ISO-8859-1,
                      ISO-8859-2, ISO-8859-15 or KOI8-R (WHATWG and iconv
                      labels work too); the default is the locale's charset
                      when it is one of these, else none. A file's byte-order
                      mark (UTF-8, UTF-16LE/BE, UTF-32LE/BE) decides for it,
                      and valid UTF-8 is read as UTF-8. The texts are
                      converted into each file's encoding and match only
                      whole characters; a file whose encoding cannot hold the
                      new text is not changed and is reported
  --line-breaks=HOW   "exact" (the default): a line break in the texts
                      matches only the same bytes; "any": it matches a line
                      break of any style (CRLF, LF or CR), and a line break
                      in the inserted text is written as the file's first
                      one is (LF in a file without one)
  --hard-links=HOW    a file with several names (hard links): "copy" (the
                      default) gives the name in FOLDER a new file of its own,
                      so the other names, in FOLDER or elsewhere, keep their
                      text; "through" edits the file in place, so every name
                      shows the change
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
  What the run left alone is said on standard error after the summary, by
  cause, with the option that includes it, such as
  "skipped: 12 binary files (--binary), 3 ignored folders (--no-ignore)".

JSON (--json):
  {"type":"file","path":P,"name":P,"folder":P,"size":BYTES,"type_text":TEXT,
   "date":"2026-12-12T14:05:58+01:00","matches":N,"encoding":"UTF-8"}
      a listed file; "matches" counts the occurrences the action handled in
      it; "encoding" is what it was read in ("none": not UTF-8, read as bytes)
  {"type":"failure","path":P,"reason":TEXT}
      a file or folder that could not be handled
  {"type":"skip","path":P,"reason":"binary"}
      a file or folder left alone; the reason is one of "binary", "ignored",
      "ignored-folder", "version-control" or "outside-link" (a symbolic link
      leading out of FOLDER)
  {"type":"summary","action":"replace","changed":N,"scanned":N,"failed":N,
   "skipped":{"binary":N,"ignored":N,"ignored-folder":N,"version-control":N,
   "outside-link":N},"stopped":false,"dry_run":false}
      always the last line
  Each name P is {"text":"..."} when it is valid UTF-8 and otherwise
  {"bytes":"..."} holding its raw bytes in base64, so no name is lost.

Stopping:
  Ctrl+C, a closed terminal (SIGHUP) or SIGTERM stop the run after the file
  under way; no file is left half written and no temporary file is left
  behind. The summary of what was done still prints, marked "(stopped)", and
  the exit status is 128 + the signal's number (130 for Ctrl+C). A second
  signal does not end the program sooner: it still stops after that file.
  When standard output is closed while the run goes on (as "| head -1" does
  once it has its line), the run stops the same way, nothing more is written
  to standard output, and the summary goes to standard error.

Exit status:
  0    at least one file matched
  1    no file matched
  2    the arguments were wrong (nothing is read or written then), or a file or
       folder could not be handled, or writing to standard output failed
  128+N  the run was stopped by signal N
  141  the run was stopped because standard output was closed (128 + SIGPIPE)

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
