#pragma once

// Command-line parsing in two stages: the raw flags as typed, then the same RunSettings the
// window builds. Kept apart from main() so tests can drive both stages.

#include "run/batch_run.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::cli {

inline constexpr std::string_view kDefaultMask = "*.htm,*.html,*.asp,*.txt";

// Stage one: what was typed, not yet interpreted.
struct RawFlags
{
    std::optional<std::string> path;
    std::optional<std::string> mask;
    std::optional<std::string> action;
    std::optional<std::string> find;
    std::optional<std::string> text;
    std::optional<std::string> end;
    std::optional<std::string> findFile;
    std::optional<std::string> textFile;
    std::optional<std::string> endFile;
    std::optional<std::string> hardLinks;
    std::optional<std::string> encoding;
    std::optional<std::string> lineBreaks;
    bool noSubfolders = false;
    bool binary = false;
    bool noIgnore = false;
    bool pathsOnly = false;
    bool nullTerminated = false;
    bool dryRun = false;
    bool diff = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

struct ParsedFlags
{
    RawFlags flags;
    std::string error; // empty when the arguments were understood
};

// As every GNU tool (getopt_long): "--name value", "--name=value", unambiguous abbreviations,
// combined short flags ("-n0") and "--" ending the options. A value is taken as it stands,
// even when it begins with dashes, so a find text such as "--x" needs no quoting tricks. An
// option that takes a value given twice, and any argument that is not an option, are errors.
ParsedFlags parseArguments(const std::vector<std::string> &arguments);

// How the listed files are printed on standard output.
enum class OutputForm { Rows, Paths, Json, Diff };

struct CliSettings
{
    RunSettings settings;
    OutputForm form = OutputForm::Rows;
    bool pathsOnly = false; // form == Paths
    bool nullTerminated = false; // records end with NUL; the summary goes to standard error
    bool dryRun = false; // --dry-run or --diff: nothing is written
};

struct BuiltSettings
{
    CliSettings cli;
    std::string error; // a usage problem or an unreadable text file
    Validation validation = Validation::Ok; // the window's check of mask and path
};

// Stage two: the action's name, the default mask, the texts (from a file byte for byte
// where asked), and every check that makes a usage error: a text the action needs and was
// not given, one it would ignore, an empty find text, options that contradict each other, a
// search folder that is not one. All of it before any file of the tree is read.
BuiltSettings buildSettings(const RawFlags &flags);

// The name of an action as --action spells it ("replace", ...).
std::string_view actionName(ActionKind action);

std::string helpText();
// "orvane-replace-cli <version>", with the version of the build.
std::string versionText();

} // namespace orvane::cli
