#pragma once

// The pure text engine: exact search, the mask test and the six per-file rewrites.
// Everything works on byte strings (UTF-8 as read from disk); positions are 1-based and
// 0 means "not found". Nothing here touches a file or keeps state between calls.

#include "text/exact_search.h"
#include "text/text_encoding.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

enum class ActionKind { ReplaceWith, InsertBefore, InsertAfter, InsertBetween, Delete, JustFind };

// Receives the rewritten text piece by piece. begin() is called once, only when the text
// matched, before the first append(), so a caller can defer opening its output until then.
// edit() tells each occurrence handled as it comes, in text order and before the bytes that
// carry it are appended: the old bytes [begin, end) become the pieces of `replacement`, one
// after the other. The edits never overlap, so applying them to the old text gives exactly
// what append() receives; that is what previews, counts and diffs are made from.
class RewriteOutput
{
public:
    virtual ~RewriteOutput() = default;
    virtual void begin() { }
    virtual void append(std::string_view bytes) = 0;
    virtual void edit(std::size_t begin, std::size_t end,
                      std::span<const std::string_view> replacement)
    {
        (void)begin;
        (void)end;
        (void)replacement;
    }
    // The input's own bytes [from, to), unchanged, which a rewrite done a window at a time
    // (StreamRewrite) no longer holds: the output copies them from where it reads the input.
    // Only outputs given to a StreamRewrite are asked.
    virtual void appendInput(std::uint64_t from, std::uint64_t to);
};

// Collects the output into a string.
class StringOutput final : public RewriteOutput
{
public:
    explicit StringOutput(std::string &target)
        : m_target(target)
    {
    }
    void append(std::string_view bytes) override { m_target.append(bytes); }

private:
    std::string &m_target;
};

// An empty sought or find text, which no caller passes, is never found: FirstPosition and
// LastPosition return 0, ReplaceAll returns the text unchanged, ApplyAction and
// RewriteBetween report no match. Nothing loops on it.
std::int64_t FirstPosition(std::string_view text, std::string_view sought);
std::int64_t LastPosition(std::string_view text, std::string_view sought);
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);
bool MaskMatches(std::string_view fileName, std::string_view mask);

// True when ApplyAction would report a match, without producing any output.
bool ActionMatches(ActionKind action, std::string_view text, std::string_view find,
                   std::string_view endText);

// Streams the new text into out and returns true when the text matched; when it did not,
// out is never called. JustFind streams the text unchanged.
bool ApplyAction(ActionKind action, std::string_view text, std::string_view find,
                 std::string_view insertText, std::string_view endText, RewriteOutput &out);
bool RewriteBetween(std::string_view text, std::string_view find, std::string_view insertText,
                    std::string_view endText, RewriteOutput &out);

struct ActionResult
{
    bool matched = false;
    std::string newText;
};

ActionResult ApplyAction(ActionKind action, std::string_view text, std::string_view find,
                         std::string_view insertText, std::string_view endText);
ActionResult RewriteBetween(std::string_view text, std::string_view find,
                            std::string_view insertText, std::string_view endText);

// A find or end text as the rewrites look for it: its bytes exactly, or, with line breaks that
// match any style, the pieces between its line breaks with a line break of the file's (CRLF,
// CR or LF, in the file's encoding as `breaks` gives them) between each two.
class TextPattern
{
public:
    // The bytes of a carriage return and a line feed in a file's encoding.
    struct BreakUnits
    {
        std::string cr;
        std::string lf;
    };
    explicit TextPattern(std::string_view text)
        : m_searcher(text)
    {
    }
    // `pieces`: the text's pieces between its line breaks (one more than the breaks).
    TextPattern(std::span<const std::string> pieces, BreakUnits breaks);

    // The first occurrence that begins at or after `from`, or npos; `end` gets where it ends.
    std::size_t find(std::string_view text, std::size_t from, std::size_t &end) const
    {
        if (m_pieces.empty()) {
            const std::size_t at = m_searcher.find(text, from);
            end = at + m_searcher.size();
            return at;
        }
        return findPieces(text, from, end);
    }
    bool empty() const { return m_pieces.empty() && m_searcher.empty(); }
    // The most bytes an occurrence can take (each line break as CR LF).
    std::size_t maxLength() const;

private:
    std::size_t findPieces(std::string_view text, std::size_t from, std::size_t &end) const;
    // Where a line break begins at or after `from`, or npos.
    std::size_t nextBreak(std::string_view text, std::size_t from) const;
    // The end of an occurrence that begins at `at`, or npos.
    std::size_t matchAt(std::string_view text, std::size_t at) const;

    ExactSearcher m_searcher; // the whole text, or its first piece when that is not empty
    std::vector<std::string> m_pieces; // empty: the text is matched exactly
    BreakUnits m_breaks;
};

// One action with its texts, prepared once per run: the searchers for the find text and the
// end text are built here and reused for every file. The free functions above build one per
// call. The texts are in the encoding of the files it is used on; `boundaries` is that
// encoding, whose character boundaries every occurrence must begin and end on.
class ActionRewriter
{
public:
    ActionRewriter(ActionKind action, std::string_view find, std::string_view insertText,
                   std::string_view endText, Encoding boundaries = Encoding::Bytes);
    // With find and end texts given as patterns (line breaks that match any style).
    ActionRewriter(ActionKind action, TextPattern find, std::string_view insertText,
                   TextPattern endText, Encoding boundaries);

    bool matches(std::string_view text) const;
    // The occurrences Just Find would meet: every find text, left to right, without overlap.
    std::int64_t countFinds(std::string_view text) const;
    bool apply(std::string_view text, RewriteOutput &out) const;
    ActionResult apply(std::string_view text) const;

    ActionKind action() const { return m_action; }

private:
    friend class StreamRewrite;
    bool replaceEach(std::string_view text, RewriteOutput &out) const;
    bool rewriteBetween(std::string_view text, RewriteOutput &out) const;
    // The pattern's next occurrence from `from` on whose ends lie on character boundaries
    // (every one when `cursor` is null); `end` gets where it ends.
    static std::size_t next(const TextPattern &pattern, std::string_view text, std::size_t from,
                            std::size_t &end, CharBoundaries::Cursor *cursor);

    ActionKind m_action;
    TextPattern m_find;
    TextPattern m_end;
    std::string m_insert;
    CharBoundaries m_boundaries;
};

} // namespace orvane
