/*
 * Splits a mask at commas and checks each entry against the way the mask test reads it. In that
 * test, only what follows an entry's last dot can match an extension, and '*' and '?' are plain
 * characters. FindMaskProblems skips the whole mask "*.*" and blank entries, and hands each other
 * entry to checkEntry. checkEntry reports the first problem it meets in a fixed order: a
 * semicolon, no dot, a trailing blank, a blank after the dot, then '*' or '?' after it. Each
 * problem carries a reason and, where one can be guessed, a corrected entry, which
 * DescribeMaskProblem joins into one line.
 */
#include "text/mask_check.h"

#include <algorithm>

namespace orvane {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string withoutBlanks(std::string_view text)
{
    std::string kept;
    for (char c : text) {
        if (!isBlank(c))
            kept += c;
    }
    return kept;
}

// An entry that names an extension: "*." and the extension, as the presets are.
std::string asExtensionEntry(std::string_view name)
{
    // Leading stars and dots are stripped, so "*txt", ".txt" and "txt" all give "*.txt". An entry
    // made only of those bytes gives "*.*".
    while (!name.empty() && (name.front() == '*' || name.front() == '.'))
        name.remove_prefix(1);
    return name.empty() ? std::string("*.*") : "*." + std::string(name);
}

// Why an entry (not blank, not the whole mask "*.*") passes no name it was meant for; none
// when it names an extension as it should.
bool checkEntry(std::string_view entry, MaskEntryProblem &problem)
{
    // A file's extension runs from its last dot: whatever an entry holds before its own last
    // dot plays no part, and what follows must be the extension itself, then a comma.
    const std::string_view body = trimmed(entry);
    if (body.find(';') != std::string_view::npos) {
        problem.why = "entries are separated by commas, not semicolons; only the part after "
                      "its last dot can pass a name";
        std::string fix;
        std::size_t at = 0;
        // `at <= size` lets a trailing ';' yield one last empty part, which is dropped. So "*.c;
        // *.h;" gives the fix "*.c,*.h".
        while (at <= body.size()) {
            const std::size_t end = std::min(body.find(';', at), body.size());
            const std::string_view part = trimmed(body.substr(at, end - at));
            if (!part.empty())
                fix += (fix.empty() ? "" : ",") + std::string(part);
            at = end + 1;
        }
        problem.fix = fix;
        return true;
    }
    const std::size_t dot = body.rfind('.');
    if (dot == std::string_view::npos) {
        problem.why = body == "*" ? "'*' is no wildcard: it passes only a file named \"*\""
                                  : "it has no dot, so it passes no name with an extension";
        problem.fix = asExtensionEntry(body);
        return true;
    }
    // This looks at the untrimmed entry, because `body` has its blanks trimmed away. Leading
    // blanks are not checked, since the test skips them.
    if (!entry.empty() && isBlank(entry.back())) {
        problem.why = "it ends in a blank, so it passes only names that end in one";
        problem.fix = std::string(body);
        return true;
    }
    const std::string_view extension = body.substr(dot + 1);
    // For example, "*. txt" gets the fix "*.txt".
    if (std::any_of(extension.begin(), extension.end(), isBlank)) {
        problem.why = "it holds a blank after its dot, which no extension has";
        problem.fix = withoutBlanks(body);
        return true;
    }
    if (extension.find_first_of("*?") != std::string_view::npos) {
        // "*.*" among other entries, as in "*.c,*.*", passes nothing extra.
        if (body == "*.*") {
            problem.why = "\"*.*\" stands for every file only as the whole mask";
            problem.fix = "*.*";
        } else {
            // No fix is guessed here, so the description ends after the reason.
            problem.why = "'*' and '?' are no wildcards: it passes only names ending in \"."
                + std::string(extension) + "\"";
        }
        return true;
    }
    return false;
}

} // namespace

std::vector<MaskEntryProblem> FindMaskProblems(std::string_view mask)
{
    std::vector<MaskEntryProblem> problems;
    // The whole mask "*.*" passes every file and needs no check.
    if (mask == "*.*")
        return problems;
    std::size_t at = 0;
    while (at <= mask.size()) {
        const std::size_t end = std::min(mask.find(',', at), mask.size());
        const std::string_view entry = mask.substr(at, end - at);
        MaskEntryProblem problem;
        // A blank entry between commas is skipped; an entry with no problem is not listed.
        if (!trimmed(entry).empty() && checkEntry(entry, problem)) {
            problem.entry = std::string(entry);
            problems.push_back(std::move(problem));
        }
        at = end + 1;
    }
    return problems;
}

std::string DescribeMaskProblem(const MaskEntryProblem &problem)
{
    std::string line = "mask entry \"" + problem.entry + "\" can never match: " + problem.why;
    if (!problem.fix.empty())
        line += "; did you mean \"" + problem.fix + "\"?";
    return line;
}

} // namespace orvane
