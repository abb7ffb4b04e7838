#include "text/stream_rewrite.h"

#include <algorithm>
#include <optional>

namespace orvane {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The boundary rule's cursor over one window (none where every offset is a boundary). A
// window always begins on a boundary, which is where a cursor starts from.
class WindowCursor
{
public:
    WindowCursor(const CharBoundaries &rule, std::string_view window)
    {
        if (rule.needed())
            m_cursor.emplace(rule, window);
    }
    CharBoundaries::Cursor *get() { return m_cursor ? &*m_cursor : nullptr; }
    std::size_t floor(std::size_t offset) { return m_cursor ? m_cursor->floor(offset) : offset; }

private:
    std::optional<CharBoundaries::Cursor> m_cursor;
};

} // namespace

StreamRewrite::StreamRewrite(const ActionRewriter &rewriter, Mode mode, RewriteOutput *out)
    : m_rw(rewriter)
    , m_mode(mode)
    , m_out(out)
{
    // An occurrence decided in a window lies whole in it, with room after it for the longest
    // character (four bytes), whose length the boundary rule reads.
    m_margin = std::max(m_rw.m_find.maxLength(), m_rw.m_end.maxLength()) + 8;
    const bool markers = m_rw.m_action == ActionKind::InsertBetween && mode != Mode::CountFinds;
    if (m_rw.m_find.empty() || (markers && m_rw.m_end.empty())) {
        m_phase = Phase::Done; // nothing can match
        m_finished = true;
    }
}

std::size_t StreamRewrite::feed(std::string_view window, bool last)
{
    const std::size_t size = window.size();
    if (m_phase == Phase::Done) {
        m_base += size;
        return size;
    }
    // Occurrences that begin before `limit` are decided in this window.
    const std::size_t limit = last ? size + 1 : (size > m_margin ? size - m_margin : 0);
    const bool markers = m_rw.m_action == ActionKind::InsertBetween;
    switch (m_mode) {
    case Mode::FirstMatch:
        firstMatch(window, limit, last);
        break;
    case Mode::CountFinds:
        countFinds(window, limit);
        break;
    case Mode::Rewrite:
        if (m_phase == Phase::SeekStart || m_phase == Phase::SeekEnd) {
            if (markers)
                between(window, limit, last);
            else
                replaceEach(window, limit);
        }
        break;
    }

    if (last) {
        if (m_begun)
            emit(window, m_written, m_base + size);
        m_base += size;
        m_written = m_base;
        m_phase = Phase::Done;
        m_finished = true;
        return size;
    }
    if (m_phase == Phase::Done) {
        m_base += size;
        return size;
    }

    // What a search still has to look at stays; the rest goes, up to a character boundary.
    std::size_t consume = size;
    if (m_phase != Phase::Copy) {
        std::uint64_t keep = m_base + std::min(limit, size);
        if (m_phase == Phase::SeekEnd || (m_mode == Mode::FirstMatch && m_startFound))
            keep = std::min(keep, m_endFrom);
        else if (markers && m_mode != Mode::CountFinds)
            keep = std::min({ keep, m_from, m_endFrom });
        else
            keep = std::min(keep, m_from);
        consume = WindowCursor(m_rw.m_boundaries, window).floor(keep - m_base);
    }
    if (m_begun) {
        std::uint64_t to = m_base + consume;
        // After a pending start text nothing is written until its end text is found.
        if (m_phase == Phase::SeekEnd)
            to = std::min(to, m_startEnd);
        if (to > m_written) {
            emit(window, m_written, to);
            m_written = to;
        }
    }
    m_base += consume;
    return consume;
}

void StreamRewrite::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    m_matched = true;
    m_out->begin();
}

void StreamRewrite::emit(std::string_view window, std::uint64_t from, std::uint64_t to)
{
    if (to <= from)
        return;
    if (from < m_base) {
        const std::uint64_t held = std::min(to, m_base);
        m_out->appendInput(from, held);
        from = held;
    }
    if (to > from)
        m_out->append(window.substr(from - m_base, to - from));
}

// As ActionRewriter::replaceEach, from m_from on; Just Find copies the text once it matched.
void StreamRewrite::replaceEach(std::string_view window, std::size_t limit)
{
    WindowCursor cursor(m_rw.m_boundaries, window);
    const ActionKind action = m_rw.m_action;
    const std::string_view insert[] = { m_rw.m_insert };
    const std::span<const std::string_view> inserted(insert);
    for (;;) {
        std::size_t end = 0;
        const std::size_t p
            = ActionRewriter::next(m_rw.m_find, window, m_from - m_base, end, cursor.get());
        if (p == npos || p >= limit) {
            m_from = std::max(m_from, m_base + std::min(limit, window.size()));
            return;
        }
        begin();
        const std::uint64_t at = m_base + p;
        const std::uint64_t atEnd = m_base + end;
        switch (action) {
        case ActionKind::JustFind:
            m_phase = Phase::Copy;
            return;
        case ActionKind::InsertBefore:
            m_out->edit(at, at, inserted);
            emit(window, m_written, at);
            m_out->append(m_rw.m_insert);
            m_written = at;
            break;
        case ActionKind::InsertAfter:
            m_out->edit(atEnd, atEnd, inserted);
            emit(window, m_written, atEnd);
            m_out->append(m_rw.m_insert);
            m_written = atEnd;
            break;
        default: // ReplaceWith, Delete
            m_out->edit(at, atEnd,
                        action == ActionKind::ReplaceWith ? inserted
                                                          : std::span<const std::string_view>());
            emit(window, m_written, at);
            if (action == ActionKind::ReplaceWith)
                m_out->append(m_rw.m_insert);
            m_written = atEnd;
            break;
        }
        m_from = atEnd;
    }
}

// As ActionRewriter::rewriteBetween. Both searches go on from where they were decided so far
// (m_from, m_endFrom, never before the rest m_written), which is the same as each step
// searching from the rest.
void StreamRewrite::between(std::string_view window, std::size_t limit, bool last)
{
    WindowCursor findCursor(m_rw.m_boundaries, window);
    WindowCursor endCursor(m_rw.m_boundaries, window);
    const std::uint64_t decided = m_base + std::min(limit, window.size());
    const auto stop = [&] { m_phase = m_begun ? Phase::Copy : Phase::Done; };
    for (;;) {
        std::size_t endEnd = 0;
        const std::size_t e
            = ActionRewriter::next(m_rw.m_end, window, m_endFrom - m_base, endEnd, endCursor.get());
        const bool endKnown = e != npos && e < limit;
        if (m_phase == Phase::SeekEnd) {
            if (!endKnown) {
                m_endFrom = std::max(m_endFrom, decided);
                if (last)
                    stop(); // no end text follows the start text
                return;
            }
            pair(window, e, endEnd);
            continue;
        }
        std::size_t findEnd = 0;
        const std::size_t s
            = ActionRewriter::next(m_rw.m_find, window, m_from - m_base, findEnd, findCursor.get());
        const bool startKnown = s != npos && s < limit;
        if (endKnown && (!startKnown || e <= s)) {
            stop(); // the first end text of the rest does not come after its first start text
            return;
        }
        if (!startKnown) {
            m_from = std::max(m_from, decided);
            m_endFrom = std::max(m_endFrom, decided);
            if (last)
                stop();
            return;
        }
        m_start = m_base + s;
        m_startEnd = m_base + findEnd;
        m_startBytes.assign(window.substr(s, findEnd - s));
        m_phase = Phase::SeekEnd;
        if (endKnown) {
            pair(window, e, endEnd);
            continue;
        }
        m_endFrom = std::max(m_endFrom, decided);
        if (last)
            stop();
        return;
    }
}

void StreamRewrite::pair(std::string_view window, std::size_t e, std::size_t endEnd)
{
    begin();
    const std::uint64_t at = m_base + e;
    const std::uint64_t atEnd = m_base + endEnd;
    const std::string_view endBytes = window.substr(e, endEnd - e);
    if (at >= m_startEnd) {
        const std::string_view insert[] = { m_rw.m_insert };
        m_out->edit(m_startEnd, at, insert);
    } else {
        // The markers overlap: one edit from the start text on, as on the whole text.
        const std::string_view pieces[] = { m_startBytes, m_rw.m_insert, endBytes };
        m_out->edit(m_start, atEnd, pieces);
    }
    emit(window, m_written, m_startEnd);
    m_out->append(m_rw.m_insert);
    m_out->append(endBytes);
    m_written = atEnd;
    m_from = atEnd;
    m_endFrom = atEnd;
    m_phase = Phase::SeekStart;
}

// As ActionRewriter::matches: the first find text; for the markers' action, the first end text
// must begin after it.
void StreamRewrite::firstMatch(std::string_view window, std::size_t limit, bool last)
{
    const std::uint64_t decided = m_base + std::min(limit, window.size());
    const auto answer = [&](bool matched) {
        m_matched = matched;
        m_finished = true;
        m_phase = Phase::Done;
    };
    if (!m_startFound) {
        WindowCursor cursor(m_rw.m_boundaries, window);
        std::size_t end = 0;
        const std::size_t s
            = ActionRewriter::next(m_rw.m_find, window, m_from - m_base, end, cursor.get());
        if (s != npos && s < limit) {
            m_startFound = true;
            m_start = m_base + s;
            if (m_rw.m_action != ActionKind::InsertBetween)
                return answer(true);
        } else {
            m_from = std::max(m_from, decided);
        }
    }
    if (m_rw.m_action == ActionKind::InsertBetween) {
        WindowCursor cursor(m_rw.m_boundaries, window);
        std::size_t end = 0;
        const std::size_t e
            = ActionRewriter::next(m_rw.m_end, window, m_endFrom - m_base, end, cursor.get());
        if (e != npos && e < limit)
            return answer(m_startFound && m_base + e > m_start);
        m_endFrom = std::max(m_endFrom, decided);
    }
    if (last)
        answer(false);
}

void StreamRewrite::countFinds(std::string_view window, std::size_t limit)
{
    WindowCursor cursor(m_rw.m_boundaries, window);
    for (;;) {
        std::size_t end = 0;
        const std::size_t p
            = ActionRewriter::next(m_rw.m_find, window, m_from - m_base, end, cursor.get());
        if (p == npos || p >= limit) {
            m_from = std::max(m_from, m_base + std::min(limit, window.size()));
            return;
        }
        ++m_count;
        m_from = m_base + end;
    }
}

} // namespace orvane
