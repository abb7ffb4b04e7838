/*
 * Builds the two bounded views of a file's change or search. LimitHunks cuts a diff text after
 * kMaxShownLines lines and counts the newlines it dropped. FindLines runs an ExactSearcher over a
 * text and copies each line that holds an occurrence, along with the lines the occurrence runs on
 * into, into one byte buffer. It records where each occurrence starts as an offset into that
 * buffer.
 */
#include "text/shown_lines.h"

#include "text/exact_search.h"

#include <algorithm>

namespace orvane {

HunkLines LimitHunks(std::string hunks)
{
    HunkLines limited;
    std::size_t at = 0;
    // Each pass steps past one line; a last line without a '\n' still counts as one.
    for (int lines = 0; at < hunks.size() && lines < kMaxShownLines; ++lines) {
        const std::size_t end = hunks.find('\n', at);
        at = end == std::string::npos ? hunks.size() : end + 1;
    }
    // `more` stays -1 when nothing was cut. shrink_to_fit gives back the memory of the dropped
    // tail.
    if (at < hunks.size())
        limited.more = std::count(hunks.begin() + std::ptrdiff_t(at), hunks.end(), '\n');
    hunks.resize(at);
    hunks.shrink_to_fit();
    limited.text = std::move(hunks);
    return limited;
}

FoundLines FindLines(std::string_view text, std::string_view find)
{
    FoundLines found;
    if (find.empty())
        return found;
    found.markSize = find.size();
    const ExactSearcher searcher(find);
    // Newlines are counted only from `counted` onward, so finding the line numbers takes one pass
    // over the text in all.
    std::size_t counted = 0; // line numbers counted up to here
    std::int64_t lineNumber = 1;
    std::size_t hit = searcher.find(text, 0);
    while (hit != ExactSearcher::npos) {
        // The lines the occurrence spans, and every further occurrence that starts in them.
        const std::size_t before = text.rfind('\n', hit);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        // The search starts at the occurrence's last byte, so the entry ends at the end of the
        // line where the occurrence ends. A '\n' that ends the find text itself ends the entry.
        std::size_t end = text.find('\n', hit + find.size() - 1);
        if (end == std::string_view::npos)
            end = text.size();
        lineNumber += std::count(text.begin() + std::ptrdiff_t(counted),
                                 text.begin() + std::ptrdiff_t(start), '\n');
        counted = start;
        // This is checked only when a new entry would start, so the cap applies to entries, not to
        // occurrences within an entry.
        if (found.lines.size() >= std::size_t(kMaxShownLines)) {
            found.more = true;
            break;
        }
        FoundLines::Line line;
        line.number = lineNumber;
        line.firstMark = found.marks.size();
        std::size_t at = start;
        while (hit != ExactSearcher::npos && hit < end) {
            // Each mark is the entry's start in `bytes` plus the occurrence's distance from
            // `start`.
            found.marks.push_back(found.bytes.size() + (hit - start));
            at = hit + find.size();
            // An occurrence may run on into further lines: they belong to this entry too.
            const std::size_t tail = text.find('\n', at - 1);
            end = std::max(end, tail == std::string_view::npos ? text.size() : tail);
            hit = searcher.find(text, at);
        }
        line.endMark = found.marks.size();
        line.begin = found.bytes.size();
        found.bytes.append(text.substr(start, end - start));
        line.end = found.bytes.size();
        found.lines.push_back(line);
    }
    return found;
}

} // namespace orvane
