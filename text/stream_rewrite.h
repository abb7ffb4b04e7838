#pragma once

// One file's rewrite (or search) done a window at a time, so that a file of any size needs no
// more memory than a window of it: the same occurrences, the same edits and the same output
// as ActionRewriter on the whole text, wherever the windows happen to end.
//
// The caller reads the file in pieces and keeps a window: the bytes not yet consumed followed
// by those read since. Each feed() says how many bytes at the window's start are done with.
// An occurrence is decided only where the whole of it (and the bytes that tell its characters'
// boundaries) lies in the window, so the rest waits for the next window.
//
// Nothing is written before the text is known to match: the unchanged text before the first
// occurrence (and, for the markers' action, the text after a start text until its end text is
// found) is consumed without being held, and handed to the output later as a range of the
// input (RewriteOutput::appendInput), which the output copies from the file.

#include "text/text_rewrite.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

class StreamRewrite
{
public:
    enum class Mode : std::uint8_t {
        Rewrite, // ActionRewriter::apply: the new text to `out`
        FirstMatch, // ActionRewriter::matches: finished at the answer
        CountFinds, // ActionRewriter::countFinds
    };
    // `out` only for Rewrite; it must implement appendInput().
    StreamRewrite(const ActionRewriter &rewriter, Mode mode, RewriteOutput *out = nullptr);

    // `window`: the input from the first byte not yet consumed on; `last`: the input ends with
    // it. Returns how many bytes at its start are consumed (all of them with `last`): the next
    // call's window begins after them. A window shorter than margin() may consume nothing.
    std::size_t feed(std::string_view window, bool last);

    // No further input can change the answer (FirstMatch answered; a text that can no longer
    // match): the caller may stop reading. A rewrite that matched wants the input to its end.
    bool finished() const { return m_finished; }
    bool matched() const { return m_matched; }
    std::int64_t count() const { return m_count; }
    // A window of at least this many bytes beyond the last one consumed always makes progress.
    std::size_t margin() const { return m_margin; }

private:
    enum class Phase : std::uint8_t {
        SeekStart, // the next find (start) text
        SeekEnd, // a start text is pending: its end text (markers' action only)
        Copy, // no further occurrence counts: the rest goes out unchanged
        Done,
    };
    void replaceEach(std::string_view window, std::size_t limit);
    void between(std::string_view window, std::size_t limit, bool last);
    void firstMatch(std::string_view window, std::size_t limit, bool last);
    void countFinds(std::string_view window, std::size_t limit);
    // A pending start text paired with its end text at [e, endEnd) of the window.
    void pair(std::string_view window, std::size_t e, std::size_t endEnd);
    // Input bytes [from, to) to the output: from the window where it holds them, the rest as a
    // range of the input.
    void emit(std::string_view window, std::uint64_t from, std::uint64_t to);
    void begin();

    const ActionRewriter &m_rw;
    const Mode m_mode;
    RewriteOutput *const m_out;
    std::size_t m_margin = 0;
    Phase m_phase = Phase::SeekStart;
    bool m_matched = false;
    bool m_begun = false;
    bool m_finished = false;
    std::int64_t m_count = 0;

    // Offsets in the input.
    std::uint64_t m_base = 0; // of the window's first byte
    std::uint64_t m_written = 0; // input before it has gone to the output
    std::uint64_t m_from = 0; // no find text begins in [m_written or rest, m_from)
    std::uint64_t m_endFrom = 0; // the same for the end text
    // First found (FirstMatch of the markers' action), and the pending start text.
    std::uint64_t m_start = 0;
    std::uint64_t m_startEnd = 0;
    bool m_startFound = false;
    std::string m_startBytes; // the pending start text, for edits where the markers overlap
};

} // namespace orvane
