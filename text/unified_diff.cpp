/*
 * Turns the edits a rewrite reports, in text order, into a unified diff of the old text without
 * ever holding the new text whole. Each edit widens to the whole old lines it touches to form a
 * change. Changes no more than twice the context apart share a hunk, which carries up to `context`
 * lines of context at each end. Whole mode keeps a hunk's lines in m_body and writes them behind
 * their header once closeHunk knows the counts. Plan mode writes nothing and records each hunk's
 * counts and each change whose new side passes kHeldChange; Stream then needs a Plan pass over the
 * same edits, and finish() must follow the last edit.
 */
#include "text/unified_diff.h"

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {

// Follows a side's last line when it has no line feed, after the "\n" the diff adds to end that
// line.
constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

// "start,count" as unified diffs write it: 1-based, ",1" left out, and for an empty side the
// line before it.
void appendRange(std::string &out, std::size_t firstLine, std::size_t count)
{
    // firstLine counts the lines before the range: 4 lines before and 3 in it give "5,3", one line
    // gives "5", and an empty side gives "4,0".
    out += std::to_string(count == 0 ? firstLine : firstLine + 1);
    if (count != 1) {
        out += ',';
        out += std::to_string(count);
    }
}

} // namespace

UnifiedDiff::UnifiedDiff(std::string_view oldText, std::string &out, std::size_t context)
    : m_old(oldText)
    , m_out(out)
    , m_context(context)
{
}

UnifiedDiff::UnifiedDiff(std::string_view oldText, DiffPlan &plan, std::size_t context)
    : m_old(oldText)
    , m_out(m_ownOut)
    , m_mode(Mode::Plan)
    , m_plan(&plan)
    , m_context(context)
{
}

UnifiedDiff::UnifiedDiff(std::string_view oldText, DiffPlan &plan, DiffWriter &writer,
                         std::size_t context)
    : m_old(oldText)
    , m_out(m_ownOut)
    , m_mode(Mode::Stream)
    , m_plan(&plan)
    , m_writer(&writer)
    , m_context(context)
{
}

void UnifiedDiff::emit(std::string_view bytes)
{
    // Whole: the hunk's lines wait for its header. Stream: the header went first; the lines
    // go out a MiB at a time.
    if (m_mode == Mode::Stream && bytes.size() >= kHeldChange) {
        // A long line of the old text goes out as it is, never copied.
        if (!m_body.empty())
            m_writer->write(m_body);
        m_body.clear();
        m_writer->write(bytes);
        return;
    }
    m_body.append(bytes);
    // Only Stream flushes here; Whole and Plan keep the hunk's lines until closeHunk.
    if (m_mode == Mode::Stream && m_body.size() >= kHeldChange) {
        m_writer->write(m_body);
        m_body.clear();
    }
}

std::size_t UnifiedDiff::lineStart(std::size_t position, std::size_t floor) const
{
    if (position <= floor)
        return floor;
    // Searches [floor, position) for the last line feed, so a position that is already a line
    // start comes back as it is: in "ab\ncd", positions 3 and 4 both give 3. The result never goes
    // below floor.
    const void *lf = ::memrchr(m_old.data() + floor, '\n', position - floor);
    return lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - m_old.data()) + 1 : floor;
}

std::size_t UnifiedDiff::lineEnd(std::size_t position) const
{
    if (position >= m_old.size())
        return m_old.size();
    // Gives the offset one past the line feed that ends the line holding position: in "ab\ncd", 0
    // gives 3 and 3 gives 5.
    const void *lf = std::memchr(m_old.data() + position, '\n', m_old.size() - position);
    return lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - m_old.data()) + 1
              : m_old.size();
}

std::size_t UnifiedDiff::countLines(std::size_t from, std::size_t to) const
{
    // In "ab\ncd", counting over [0, 5) gives one feed plus the unterminated "cd", so 2.
    const std::size_t feeds = static_cast<std::size_t>(
        std::count(m_old.begin() + static_cast<std::ptrdiff_t>(from),
                   m_old.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    // A last line without a line feed still counts.
    return feeds + (to > from && m_old[to - 1] != '\n' ? 1 : 0);
}

void UnifiedDiff::edit(std::size_t begin, std::size_t end,
                       std::span<const std::string_view> replacement)
{
    std::size_t size = 0;
    for (std::string_view piece : replacement)
        size += piece.size();
    // Every edit counts toward these totals, even one that changes nothing.
    m_removed += end - begin;
    m_added += size;

    // An edit that puts back the same bytes changes no line.
    if (size == end - begin) {
        std::size_t at = begin;
        bool same = true;
        for (std::string_view piece : replacement) {
            if (m_old.compare(at, piece.size(), piece) != 0) {
                same = false;
                break;
            }
            at += piece.size();
        }
        if (same)
            return;
    }

    // On a line the change in hand already covers (or at the very end of a last line that
    // has no line feed): the change grows.
    const bool joins = m_inChange
        && (begin < m_changeEnd
            || (begin == m_old.size() && m_changeEnd == begin && m_old.back() != '\n'));
    if (joins) {
        // The unchanged old bytes between the previous edit and this one belong to the new side.
        addNewPiece(true, m_editEnd, begin - m_editEnd);
    } else {
        if (m_inChange)
            closeChange();
        const std::size_t start = lineStart(begin, m_pos);
        const std::size_t gap = countLines(m_pos, start);
        if (m_inHunk && gap <= 2 * m_context) {
            addContext(m_pos, start);
        } else {
            if (m_inHunk)
                closeHunk();
            // Up to `context` lines before the change lead the new hunk.
            std::size_t lead = start;
            std::size_t leadLines = 0;
            while (leadLines < m_context && lead > m_pos) {
                lead = lineStart(lead - 1, m_pos);
                ++leadLines;
            }
            m_line += countLines(m_pos, lead);
            m_pos = lead;
            m_inHunk = true;
            m_hunkOldLine = m_line;
            m_hunkOldCount = m_hunkNewCount = 0;
            // In Stream, m_body may still hold the previous hunk's lines not yet written, so it is
            // kept.
            if (m_mode != Mode::Stream)
                m_body.clear();
            openHunk();
            addContext(lead, start);
        }
        m_inChange = true;
        m_changeStart = start;
        m_pieces.clear();
        m_newBytes.clear();
        m_newLast = 0;
        m_newEmpty = true;
        m_newSize = m_newFeeds = 0;
        // m_changes counts changes the same way in both passes, so this change's index matches the
        // number the Plan pass recorded.
        m_largeChange = m_mode == Mode::Stream && !m_plan->largeChanges.empty()
            && m_plan->largeChanges.front().number == m_changes;
        ++m_changes;
        if (m_largeChange) {
            // Its old lines first, from the range the first pass found; its new side then
            // streams as the edits come.
            const std::size_t oldEnd = m_plan->largeChanges.front().oldEnd;
            // The change's end is not known until its edits stop, so the old end the Plan pass
            // found is used to write the old lines first.
            addLines('-', m_old.substr(start, oldEnd - start), true);
            m_plusAtLineStart = true;
        }
        // The old bytes from the line start up to the edit open the new side.
        addNewPiece(true, start, begin - start);
        m_changeEnd = start;
    }
    for (std::string_view piece : replacement)
        takeNew(false, 0, piece);
    m_editEnd = end;
    if (end >= m_changeEnd) {
        // Whole lines added or removed show as such, without the line after them: the
        // change may end where the edit does when that is a line start on both sides.
        const bool oldLineStart = end == 0 || m_old[end - 1] == '\n';
        // Deleting "b\n" from "a\nb\nc\n" (edit [2, 4)) ends on a line start on both sides, so the
        // change ends at 4 and shows only "-b". Replacing just "b" (edit [2, 3)) stops mid-line,
        // so the change runs to lineEnd(3) = 4.
        const bool newLineStart = m_newEmpty || m_newLast == '\n';
        m_changeEnd = oldLineStart && newLineStart ? end : lineEnd(end);
    }
}

void UnifiedDiff::addNewPiece(bool old, std::size_t at, std::size_t size)
{
    takeNew(old, at, m_old.substr(at, size));
}

void UnifiedDiff::takeNew(bool old, std::size_t at, std::string_view bytes)
{
    if (bytes.empty())
        return;
    m_newEmpty = false;
    m_newLast = bytes.back();
    // Plan only measures the new side, a large change writes it at once, and otherwise old pieces
    // are kept as offsets into m_old while inserted bytes are copied into m_newBytes.
    if (m_mode == Mode::Plan) {
        m_newSize += bytes.size();
        m_newFeeds += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    } else if (m_largeChange) {
        streamNew(bytes);
    } else if (old) {
        m_pieces.push_back({ true, at, bytes.size() });
    } else {
        m_newBytes.append(bytes);
        m_pieces.push_back({ false, m_newBytes.size() - bytes.size(), bytes.size() });
    }
}

void UnifiedDiff::streamNew(std::string_view bytes)
{
    while (!bytes.empty()) {
        // m_plusAtLineStart carries over between calls, because a line of the new side can be
        // split across several pieces.
        if (m_plusAtLineStart)
            emit("+");
        const std::size_t lf = bytes.find('\n');
        const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
        emit(bytes.substr(0, take));
        m_plusAtLineStart = lf != std::string_view::npos;
        bytes.remove_prefix(take);
    }
}

void UnifiedDiff::openHunk()
{
    if (m_mode != Mode::Stream)
        return;
    // Its counts are the first pass's: the header goes before the lines.
    const auto [oldCount, newCount] = m_plan->hunkCounts.front();
    // This relies on the Plan pass having opened the same hunks in the same order.
    m_plan->hunkCounts.pop_front();
    m_plannedOld = oldCount;
    m_plannedNew = newCount;
    std::string header = "@@ -";
    appendRange(header, m_hunkOldLine, oldCount);
    header += " +";
    const std::ptrdiff_t newFirst = static_cast<std::ptrdiff_t>(m_hunkOldLine) + m_lineShift;
    // m_lineShift adds the new-minus-old line difference of all earlier hunks. It is clamped at 0
    // for an empty new side at the top of the text.
    appendRange(header, static_cast<std::size_t>(std::max<std::ptrdiff_t>(newFirst, 0)), newCount);
    header += " @@\n";
    emit(header);
}

void UnifiedDiff::closeChange()
{
    m_inChange = false;
    const std::string_view oldLines = m_old.substr(m_changeStart, m_changeEnd - m_changeStart);
    const std::string_view tail = m_old.substr(m_editEnd, m_changeEnd - m_editEnd);
    if (m_mode == Mode::Plan) {
        // The old bytes after the last edit, up to the change's end, finish the new side.
        takeNew(true, m_editEnd, tail);
        m_hunkOldCount += countLines(m_changeStart, m_changeEnd);
        m_hunkNewCount += m_newFeeds + (m_newSize > 0 && m_newLast != '\n' ? 1 : 0);
        // The entry stores the change's index and its old end, which Stream later reads back from
        // the front of the list.
        if (m_newSize > kHeldChange)
            m_plan->largeChanges.push_back({ m_changes - 1, m_changeEnd });
        m_line += countLines(m_changeStart, m_changeEnd);
        m_pos = m_changeEnd;
        return;
    }
    if (m_largeChange) {
        streamNew(tail);
        // A new side that ends without a line feed leaves m_plusAtLineStart false. An empty new
        // side leaves it true, so no marker is written.
        if (!m_plusAtLineStart) {
            emit("\n");
            emit(kNoNewline);
        }
        m_plan->largeChanges.pop_front();
        m_largeChange = false;
        m_line += countLines(m_changeStart, m_changeEnd);
        m_pos = m_changeEnd;
        return;
    }
    std::string newLines;
    for (const Piece &piece : m_pieces)
        newLines.append(piece.old ? m_old.substr(piece.at, piece.size)
                                  : std::string_view(m_newBytes).substr(piece.at, piece.size));
    newLines.append(m_old.substr(m_editEnd, m_changeEnd - m_editEnd));

    addLines('-', oldLines, true);
    addLines('+', newLines, false);
    m_line += countLines(m_changeStart, m_changeEnd);
    m_pos = m_changeEnd;
}

void UnifiedDiff::addContext(std::size_t from, std::size_t to)
{
    addLines(' ', m_old.substr(from, to - from), true);
    m_line += countLines(from, to);
    m_pos = to;
}

void UnifiedDiff::addLines(char mark, std::string_view bytes, bool oldSide)
{
    std::size_t lines = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t lf = bytes.find('\n', at);
        const std::size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
        if (m_mode != Mode::Plan) {
            const char prefix[1] = { mark };
            emit(std::string_view(prefix, 1));
            emit(bytes.substr(at, next - at));
            // Only a side's last line can lack its line feed.
            if (lf == std::string_view::npos) {
                emit("\n");
                emit(kNoNewline);
            }
        }
        ++lines;
        at = next;
    }
    if (mark == ' ') {
        // Context lines count on both sides.
        m_hunkOldCount += lines;
        m_hunkNewCount += lines;
    } else if (oldSide) {
        m_hunkOldCount += lines;
    } else {
        m_hunkNewCount += lines;
    }
}

void UnifiedDiff::closeHunk()
{
    // Up to `context` lines after the last change close it.
    std::size_t tail = m_pos;
    for (std::size_t i = 0; i < m_context && tail < m_old.size(); ++i)
        tail = lineEnd(tail);
    addContext(m_pos, tail);

    if (m_mode == Mode::Plan) {
        m_plan->hunkCounts.emplace_back(m_hunkOldCount, m_hunkNewCount);
    } else if (m_mode == Mode::Stream) {
        // Stream wrote its header from the planned counts, and lines streamed by streamNew are not
        // counted here, so the planned counts are what m_lineShift must use.
        m_hunkOldCount = m_plannedOld;
        m_hunkNewCount = m_plannedNew;
    }
    if (m_mode != Mode::Whole) {
        // For example, a hunk that removed 2 lines and added 5 moves every later hunk's new start
        // 3 lines down.
        m_lineShift += static_cast<std::ptrdiff_t>(m_hunkNewCount)
            - static_cast<std::ptrdiff_t>(m_hunkOldCount);
        m_inHunk = false;
        return;
    }
    m_out += "@@ -";
    appendRange(m_out, m_hunkOldLine, m_hunkOldCount);
    m_out += " +";
    const std::ptrdiff_t newFirst = static_cast<std::ptrdiff_t>(m_hunkOldLine) + m_lineShift;
    appendRange(m_out, static_cast<std::size_t>(std::max<std::ptrdiff_t>(newFirst, 0)),
                m_hunkNewCount);
    m_out += " @@\n";
    m_out += m_body;
    m_lineShift += static_cast<std::ptrdiff_t>(m_hunkNewCount)
        - static_cast<std::ptrdiff_t>(m_hunkOldCount);
    m_body.clear();
    m_inHunk = false;
}

void UnifiedDiff::finish()
{
    if (m_inChange)
        closeChange();
    if (m_inHunk)
        closeHunk();
    // In Stream mode, m_body may still hold the last lines, below kHeldChange, that were not yet
    // written.
    if (m_mode == Mode::Stream && !m_body.empty()) {
        m_writer->write(m_body);
        m_body.clear();
    }
}

} // namespace orvane
