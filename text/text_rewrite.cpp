#include "text/text_rewrite.h"

#include <cstdlib>
#include <optional>

namespace orvane {

namespace {

constexpr std::size_t npos = ExactSearcher::npos;

// A boundary cursor for one search of a call, only for encodings that need one.
class CursorFor
{
public:
    CursorFor(const CharBoundaries &rule, std::string_view text)
    {
        if (rule.needed())
            m_cursor.emplace(rule, text);
    }
    CharBoundaries::Cursor *get() { return m_cursor ? &*m_cursor : nullptr; }

private:
    std::optional<CharBoundaries::Cursor> m_cursor;
};

std::int64_t toPosition(std::size_t offset)
{
    return offset == npos ? 0 : static_cast<std::int64_t>(offset) + 1;
}

} // namespace

std::int64_t FirstPosition(std::string_view text, std::string_view sought)
{
    if (sought.size() == 1)
        return toPosition(text.find(sought.front()));
    return toPosition(ExactSearcher(sought).find(text));
}

std::int64_t LastPosition(std::string_view text, std::string_view sought)
{
    const std::size_t m = sought.size();
    if (m == 0)
        return 0;
    // Occurrences of one byte never overlap, so the last one the left-to-right scan meets is
    // simply the last one.
    if (m == 1) {
        const std::size_t last = text.rfind(sought.front());
        return last == npos ? 0 : static_cast<std::int64_t>(last) + 1;
    }
    // Longer texts can overlap ('aa' in 'aaa'): the scan resumes after each occurrence it
    // takes, so the answer is the last of the non-overlapping ones, not the last one.
    const ExactSearcher searcher(sought);
    std::size_t last = npos;
    for (std::size_t p = searcher.find(text); p != npos; p = searcher.find(text, p + m))
        last = p;
    return last == npos ? 1 - static_cast<std::int64_t>(m) : static_cast<std::int64_t>(last) + 1;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement)
{
    ActionResult result
        = ActionRewriter(ActionKind::ReplaceWith, find, replacement, {}).apply(text);
    return std::move(result.newText);
}

bool MaskMatches(std::string_view fileName, std::string_view mask)
{
    if (mask == "*.*")
        return true;
    // The extension runs from the last '.' to the end; a name without one is its own
    // extension. It passes when it occurs in the mask followed by ',' or by the mask's end,
    // which is the extension plus ',' searched in the mask plus ','.
    const std::size_t dot = fileName.rfind('.');
    const std::string_view extension = dot == npos ? fileName : fileName.substr(dot);
    for (std::size_t i = mask.find(extension); i != npos; i = mask.find(extension, i + 1)) {
        const std::size_t after = i + extension.size();
        if (after == mask.size() || mask[after] == ',')
            return true;
    }
    return false;
}

bool ActionMatches(ActionKind action, std::string_view text, std::string_view find,
                   std::string_view endText)
{
    return ActionRewriter(action, find, {}, endText).matches(text);
}

bool ApplyAction(ActionKind action, std::string_view text, std::string_view find,
                 std::string_view insertText, std::string_view endText, RewriteOutput &out)
{
    return ActionRewriter(action, find, insertText, endText).apply(text, out);
}

bool RewriteBetween(std::string_view text, std::string_view find, std::string_view insertText,
                    std::string_view endText, RewriteOutput &out)
{
    return ActionRewriter(ActionKind::InsertBetween, find, insertText, endText).apply(text, out);
}

ActionResult ApplyAction(ActionKind action, std::string_view text, std::string_view find,
                         std::string_view insertText, std::string_view endText)
{
    return ActionRewriter(action, find, insertText, endText).apply(text);
}

ActionResult RewriteBetween(std::string_view text, std::string_view find,
                            std::string_view insertText, std::string_view endText)
{
    return ActionRewriter(ActionKind::InsertBetween, find, insertText, endText).apply(text);
}

ActionRewriter::ActionRewriter(ActionKind action, std::string_view find,
                               std::string_view insertText, std::string_view endText,
                               Encoding boundaries)
    : m_action(action)
    , m_find(find)
    , m_end(action == ActionKind::InsertBetween ? endText : std::string_view())
    , m_insert(insertText)
    , m_boundaries(boundaries)
{
}

ActionRewriter::ActionRewriter(ActionKind action, TextPattern find, std::string_view insertText,
                               TextPattern endText, Encoding boundaries)
    : m_action(action)
    , m_find(std::move(find))
    , m_end(action == ActionKind::InsertBetween ? std::move(endText)
                                                : TextPattern(std::string_view()))
    , m_insert(insertText)
    , m_boundaries(boundaries)
{
}

std::size_t ActionRewriter::next(const TextPattern &pattern, std::string_view text,
                                 std::size_t from, std::size_t &end, CharBoundaries::Cursor *cursor)
{
    std::size_t p = pattern.find(text, from, end);
    if (!cursor)
        return p;
    // A byte match that begins or ends inside a character is no occurrence: look on from the
    // next byte, since a true one may begin inside it.
    while (p != npos && !cursor->spans(p, end))
        p = pattern.find(text, p + 1, end);
    return p;
}

TextPattern::TextPattern(std::span<const std::string> pieces, BreakUnits breaks)
    : m_searcher(pieces.empty() ? std::string_view() : std::string_view(pieces.front()))
    , m_pieces(pieces.begin(), pieces.end())
    , m_breaks(std::move(breaks))
{
    if (m_pieces.size() < 2)
        m_pieces.clear(); // no line break: matched exactly
}

// One scan for the byte that carries CR or LF in its code unit, so a text with no CR (or no LF)
// is not searched to its end for it at every candidate.
std::size_t TextPattern::nextBreak(std::string_view text, std::size_t from) const
{
    const std::size_t inUnit = m_breaks.cr.find('\r');
    for (std::size_t at = from + inUnit;; ++at) {
        at = text.find_first_of("\r\n", at);
        if (at == npos)
            return npos;
        const std::string_view unit = text.substr(at - inUnit);
        if (unit.starts_with(m_breaks.cr) || unit.starts_with(m_breaks.lf))
            return at - inUnit;
    }
}

// Line breaks are taken whole and greedily: CR LF is one line break, never a CR and an LF.
std::size_t TextPattern::matchAt(std::string_view text, std::size_t at) const
{
    std::size_t pos = at;
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        if (i > 0) {
            const std::string_view rest = text.substr(pos);
            if (rest.starts_with(m_breaks.cr)) {
                pos += m_breaks.cr.size();
                if (text.substr(pos).starts_with(m_breaks.lf))
                    pos += m_breaks.lf.size();
            } else if (rest.starts_with(m_breaks.lf)) {
                pos += m_breaks.lf.size();
            } else {
                return npos;
            }
        }
        if (!text.substr(pos).starts_with(m_pieces[i]))
            return npos;
        pos += m_pieces[i].size();
    }
    return pos;
}

std::size_t TextPattern::maxLength() const
{
    if (m_pieces.empty())
        return m_searcher.size();
    std::size_t length = (m_pieces.size() - 1) * (m_breaks.cr.size() + m_breaks.lf.size());
    for (const std::string &piece : m_pieces)
        length += piece.size();
    return length;
}

void RewriteOutput::appendInput(std::uint64_t, std::uint64_t)
{
    // A caller that streams a rewrite gives it an output that can read its input.
    std::abort();
}

std::size_t TextPattern::findPieces(std::string_view text, std::size_t from, std::size_t &end) const
{
    const bool startsWithBreak = m_pieces.front().empty();
    std::size_t at = from;
    for (;;) {
        // Candidates: where the first piece occurs, or, for a text that begins with a line
        // break, where a line break begins. (The LF of a CR LF is tried only once its CR
        // failed, and it can only fail too: both end where the pair ends.)
        const std::size_t p = startsWithBreak ? nextBreak(text, at) : m_searcher.find(text, at);
        if (p == npos)
            return npos;
        const std::size_t matchEnd = matchAt(text, p);
        if (matchEnd != npos) {
            end = matchEnd;
            return p;
        }
        at = p + 1;
    }
}

bool ActionRewriter::matches(std::string_view text) const
{
    CursorFor findCursor(m_boundaries, text);
    std::size_t end = 0;
    const std::size_t s = next(m_find, text, 0, end, findCursor.get());
    if (s == npos)
        return false;
    if (m_action != ActionKind::InsertBetween)
        return true;
    // The first end text must begin strictly after the first start text begins.
    CursorFor endCursor(m_boundaries, text);
    const std::size_t e = next(m_end, text, 0, end, endCursor.get());
    return e != npos && e > s;
}

std::int64_t ActionRewriter::countFinds(std::string_view text) const
{
    std::int64_t count = 0;
    std::size_t end = 0;
    CursorFor cursor(m_boundaries, text);
    for (std::size_t p = next(m_find, text, 0, end, cursor.get()); p != npos;
         p = next(m_find, text, end, end, cursor.get()))
        ++count;
    return count;
}

bool ActionRewriter::apply(std::string_view text, RewriteOutput &out) const
{
    switch (m_action) {
    case ActionKind::InsertBetween:
        return rewriteBetween(text, out);
    case ActionKind::JustFind: {
        CursorFor cursor(m_boundaries, text);
        std::size_t end = 0;
        if (next(m_find, text, 0, end, cursor.get()) == npos)
            return false;
        out.begin();
        out.append(text);
        return true;
    }
    case ActionKind::ReplaceWith:
    case ActionKind::InsertBefore:
    case ActionKind::InsertAfter:
    case ActionKind::Delete:
        break;
    }
    return replaceEach(text, out);
}

ActionResult ActionRewriter::apply(std::string_view text) const
{
    ActionResult result;
    result.newText.reserve(text.size());
    StringOutput out(result.newText);
    result.matched = apply(text, out);
    if (!result.matched)
        result.newText.assign(text);
    return result;
}

// Every occurrence, left to right and without overlap; the search resumes right after the
// occurrence, so neither the inserted text nor text it joins together is searched again.
bool ActionRewriter::replaceEach(std::string_view text, RewriteOutput &out) const
{
    CursorFor cursor(m_boundaries, text);
    std::size_t end = 0; // where the occurrence at p ends
    std::size_t p = next(m_find, text, 0, end, cursor.get());
    if (p == npos)
        return false;
    out.begin();
    const std::string_view insert[] = { m_insert };
    const std::span<const std::string_view> inserted(insert);
    std::size_t written = 0; // text before this offset has gone to out
    while (p != npos) {
        switch (m_action) {
        case ActionKind::InsertBefore:
            out.edit(p, p, inserted);
            // The occurrence itself goes out with the next stretch of unchanged text.
            out.append(text.substr(written, p - written));
            out.append(m_insert);
            written = p;
            break;
        case ActionKind::InsertAfter:
            out.edit(end, end, inserted);
            out.append(text.substr(written, end - written));
            out.append(m_insert);
            written = end;
            break;
        default: // ReplaceWith, Delete (whose insert text is empty or ignored)
            out.edit(p, end,
                     m_action == ActionKind::ReplaceWith ? inserted
                                                         : std::span<const std::string_view>());
            out.append(text.substr(written, p - written));
            if (m_action == ActionKind::ReplaceWith)
                out.append(m_insert);
            written = end;
            break;
        }
        p = next(m_find, text, end, end, cursor.get());
    }
    out.append(text.substr(written));
    return true;
}

// Each step pairs the first start text of the rest with the first end text of the rest,
// keeps both markers, puts the insert text between them and continues after the end text;
// it stops at the first rest where the end text does not begin after the start text.
// Both searches start at the rest and stop at their first hit, and the rest moves past the
// end text, so each step searches only what it consumes (plus the start text's length where
// the markers overlap, which it also writes out): linear, however many start texts lack an
// end text. A missing or early end text ends the loop after one search.
bool ActionRewriter::rewriteBetween(std::string_view text, RewriteOutput &out) const
{
    if (m_end.empty())
        return false;
    std::size_t rest = 0;
    bool matched = false;
    CursorFor findCursor(m_boundaries, text);
    CursorFor endCursor(m_boundaries, text);
    for (;;) {
        std::size_t findEnd = 0, endEnd = 0;
        const std::size_t s = next(m_find, text, rest, findEnd, findCursor.get());
        if (s == npos)
            break;
        const std::size_t e = next(m_end, text, rest, endEnd, endCursor.get());
        if (e == npos || e <= s)
            break;
        if (!matched) {
            out.begin();
            matched = true;
        }
        if (e >= findEnd) {
            const std::string_view insert[] = { m_insert };
            out.edit(findEnd, e, insert);
        } else {
            // The markers overlap: the step's whole stretch, from the start text on, is told
            // as one edit, so the edits stay in order and apart.
            const std::string_view pieces[]
                = { text.substr(s, findEnd - s), m_insert, text.substr(e, endEnd - e) };
            out.edit(s, endEnd, pieces);
        }
        // The bytes of the occurrences are the markers themselves; when the end text begins
        // inside the start text, the shared bytes go out twice, once with each marker.
        out.append(text.substr(rest, findEnd - rest));
        out.append(m_insert);
        out.append(text.substr(e, endEnd - e));
        rest = endEnd;
    }
    if (matched)
        out.append(text.substr(rest));
    return matched;
}

} // namespace orvane
