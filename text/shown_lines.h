#pragma once

// What a person is shown of one file's change or search: the lines, never the whole file,
// and at most kMaxShownLines of them. Prepared off the window's thread, so that the window
// only turns the lines it shows into text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

constexpr int kMaxShownLines = 20000;

// The first kMaxShownLines lines of unified-diff hunks, and how many lines follow them
// (-1: none).
struct HunkLines
{
    std::string text;
    std::int64_t more = -1;
};
HunkLines LimitHunks(std::string hunks);

// The lines of a text that hold a find text, at most kMaxShownLines entries: one entry is the
// line of an occurrence, with the further lines an occurrence runs on into.
struct FoundLines
{
    struct Line
    {
        std::int64_t number = 0; // of its first line, from 1
        std::size_t begin = 0; // [begin, end) in bytes
        std::size_t end = 0;
        std::size_t firstMark = 0; // [firstMark, endMark) in marks
        std::size_t endMark = 0;
    };
    std::string bytes; // the lines' bytes, one after the other
    std::vector<std::size_t> marks; // where an occurrence starts in bytes
    std::size_t markSize = 0;
    std::vector<Line> lines;
    bool more = false; // lines beyond the bound were left out
};
FoundLines FindLines(std::string_view text, std::string_view find);

} // namespace orvane
