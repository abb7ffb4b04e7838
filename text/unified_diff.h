#pragma once

// Unified-diff hunks made from the edits a rewrite already knows (old range -> new bytes),
// without comparing texts: each edit's lines are found by looking for line feeds around it
// only, so the work is linear in the text and the memory is that of the hunk being built,
// never a second copy of the text. Lines end at LF alone (a CR stays inside its line), as
// patch and git apply read them, so applying the hunks to the old text gives the new text
// byte for byte.

#include "text/text_rewrite.h"

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What a first pass over a file's edits learns for a second one that streams its hunks: the
// line counts of every hunk (its header comes before its lines), and where each change too
// large to hold lies (its old lines are written first, then its new side as it comes).
struct DiffPlan
{
    std::deque<std::pair<std::size_t, std::size_t>> hunkCounts; // old, new lines
    struct LargeChange
    {
        std::size_t number; // among the changes, from 0
        std::size_t oldEnd; // where its old lines end
    };
    std::deque<LargeChange> largeChanges;
};

// Takes streamed hunks a part at a time.
class DiffWriter
{
public:
    virtual ~DiffWriter() = default;
    virtual void write(std::string_view part) = 0;
};

class UnifiedDiff
{
public:
    // `oldText` must stay valid until finish(); hunks are appended to `out` as they close.
    UnifiedDiff(std::string_view oldText, std::string &out, std::size_t context = 3);
    // A first pass: counts only, into `plan`; nothing is written or held but small counts.
    UnifiedDiff(std::string_view oldText, DiffPlan &plan, std::size_t context = 3);
    // The second pass over the same edits: the hunks go to `writer` a part at a time, so
    // that no more than about a MiB of them, and no change larger than that, is held.
    UnifiedDiff(std::string_view oldText, DiffPlan &plan, DiffWriter &writer,
                std::size_t context = 3);

    // A change larger than this (its new side) is streamed rather than held.
    static constexpr std::size_t kHeldChange = std::size_t(1) << 20;

    // The old bytes [begin, end) become the pieces of `replacement`. Edits come in text
    // order and never overlap; one that changes nothing is left out.
    void edit(std::size_t begin, std::size_t end, std::span<const std::string_view> replacement);
    // Closes the last hunk.
    void finish();

    // Size of the new text, from the edits seen so far.
    std::size_t newSize() const { return m_old.size() - m_removed + m_added; }

private:
    // A stretch of the new side of a change: old bytes or bytes of m_newBytes.
    struct Piece
    {
        bool old;
        std::size_t at;
        std::size_t size;
    };

    enum class Mode : unsigned char { Whole, Plan, Stream };

    std::size_t lineStart(std::size_t position, std::size_t floor) const;
    std::size_t lineEnd(std::size_t position) const;
    std::size_t countLines(std::size_t from, std::size_t to) const; // lines in whole lines
    void addNewPiece(bool old, std::size_t at, std::size_t size);
    void takeNew(bool old, std::size_t at, std::string_view bytes);
    void streamNew(std::string_view bytes);
    void emit(std::string_view bytes);
    void openHunk();
    void closeChange();
    void closeHunk();
    void addContext(std::size_t from, std::size_t to);
    // Context (' ') counts on both sides, '-' on the old, '+' on the new.
    void addLines(char mark, std::string_view bytes, bool oldSide);

    std::string_view m_old;
    std::string m_ownOut; // the output of the modes that do not append to a caller's string
    std::string &m_out;
    Mode m_mode = Mode::Whole;
    DiffPlan *m_plan = nullptr;
    DiffWriter *m_writer = nullptr;
    // Plan: the new side of the change in hand, counted. Stream: the change in hand is a large
    // one, its new side written as it comes; whether that is at a line start.
    std::size_t m_newSize = 0;
    std::size_t m_newFeeds = 0;
    bool m_largeChange = false;
    std::size_t m_changes = 0; // changes opened so far
    bool m_plusAtLineStart = true;
    std::size_t m_plannedOld = 0;
    std::size_t m_plannedNew = 0;
    std::size_t m_context;
    std::size_t m_removed = 0;
    std::size_t m_added = 0;

    // Where the old text has been accounted for: a line start (or its end), its line index.
    std::size_t m_pos = 0;
    std::size_t m_line = 0;
    // Lines the new side has gained over the old in hunks already closed.
    std::ptrdiff_t m_lineShift = 0;

    bool m_inHunk = false;
    std::size_t m_hunkOldLine = 0; // line index of the hunk's first line
    std::size_t m_hunkOldCount = 0;
    std::size_t m_hunkNewCount = 0;
    std::string m_body;

    // The change being gathered: old lines [m_changeStart, m_changeEnd), the new side as
    // pieces; m_editEnd is where the last edit's old range ends.
    bool m_inChange = false;
    std::size_t m_changeStart = 0;
    std::size_t m_changeEnd = 0;
    std::size_t m_editEnd = 0;
    std::vector<Piece> m_pieces;
    std::string m_newBytes;
    // The new side so far: empty, or its last byte.
    bool m_newEmpty = true;
    char m_newLast = 0;
};

// A RewriteOutput that makes hunks of the edits and writes nothing; the text it would write
// is not held anywhere.
class DiffOutput final : public RewriteOutput
{
public:
    DiffOutput(std::string_view oldText, std::string &hunks)
        : m_diff(oldText, hunks)
    {
    }
    // The two passes of a streamed diff (see UnifiedDiff).
    DiffOutput(std::string_view oldText, DiffPlan &plan)
        : m_diff(oldText, plan)
    {
    }
    DiffOutput(std::string_view oldText, DiffPlan &plan, DiffWriter &writer)
        : m_diff(oldText, plan, writer)
    {
    }
    void append(std::string_view) override { }
    void edit(std::size_t begin, std::size_t end,
              std::span<const std::string_view> replacement) override
    {
        ++m_edits;
        m_diff.edit(begin, end, replacement);
    }
    void finish() { m_diff.finish(); }
    std::size_t edits() const { return m_edits; }
    std::size_t newSize() const { return m_diff.newSize(); }

private:
    UnifiedDiff m_diff;
    std::size_t m_edits = 0;
};

} // namespace orvane
