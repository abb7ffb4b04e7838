// The hunk builder: exact output for the shapes that matter, and for many generated texts
// and actions, hunks that a strict applier turns into exactly what the rewrite writes.

#include "text/text_rewrite.h"
#include "text/unified_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace orvane;

namespace {

// Runs the rewriter over the text with a DiffOutput writing into the returned string; `end`
// defaults to empty, and the hunks are read only after finish(), the same order every diff test
// here keeps.
std::string hunksFor(ActionKind action, std::string_view text, std::string_view find,
                     std::string_view insert, std::string_view end = {})
{
    std::string hunks;
    DiffOutput out(text, hunks);
    ActionRewriter(action, find, insert, end).apply(text, out);
    out.finish();
    return hunks;
}

// Applies hunks the way patch does with no fuzz: every context and removed line must be
// found exactly where the header says, and the lines between hunks are copied.
bool applyHunks(std::string_view old, std::string_view hunks, std::string &result)
{
    // Old lines keep their line feeds, and a last line without one is its own entry: "a\nb" gives
    // "a\n" and "b", while an empty text gives no lines.
    std::vector<std::string_view> lines; // old lines with their line feeds
    for (std::size_t at = 0; at < old.size();) {
        const std::size_t lf = old.find('\n', at);
        const std::size_t next = lf == old.npos ? old.size() : lf + 1;
        lines.push_back(old.substr(at, next - at));
        at = next;
    }
    result.clear();
    // Because a header whose first line lies before `copied` is rejected, hunks must come in
    // ascending order and must not overlap.
    std::size_t copied = 0; // old lines taken so far
    std::size_t at = 0;
    while (at < hunks.size()) {
        const std::size_t eol = hunks.find('\n', at);
        if (eol == hunks.npos)
            return false;
        const std::string_view line = hunks.substr(at, eol + 1 - at);
        at = eol + 1;
        if (line.starts_with("@@ -")) {
            // stoul reads the digits after "@@ -" and stops at the comma, so "@@ -2,7 +2,7 @@"
            // gives start 2 and range "2,7".
            const std::size_t start = std::stoul(std::string(line.substr(4)));
            const std::size_t space = line.find(' ', 4);
            const std::string_view range = line.substr(4, space - 4);
            // A ",0" range removes no lines, and its start names the line the hunk follows, so the
            // first old line it touches is start itself; otherwise it is start - 1, as numbers
            // count from one.
            const bool empty = range.ends_with(",0");
            const std::size_t first = empty ? start : start - 1;
            if (first < copied || first > lines.size())
                return false;
            // The old lines between the previous hunk and this one are unchanged and are copied
            // verbatim.
            for (; copied < first; ++copied)
                result.append(lines[copied]);
            continue;
        }
        // Drops the leading ' ', '-' or '+', leaving the line's bytes with the line feed the hunk
        // text gave it.
        std::string bytes(line.substr(1));
        // A line followed by the marker has no line feed of its own.
        if (hunks.substr(at).starts_with("\\ No newline at end of file\n")) {
            // The marker says this line has no line feed, so the one the hunk line carries is
            // removed and the marker line is skipped; "-cat\n" followed by the marker means the
            // old line is "cat".
            bytes.pop_back();
            at = hunks.find('\n', at) + 1;
        }
        switch (line.front()) {
        case ' ':
        case '-':
            // Context and removed lines must equal the next old line byte for byte, a CR included,
            // and only context lines reach the result.
            if (copied >= lines.size() || lines[copied] != bytes)
                return false;
            ++copied;
            if (line.front() == ' ')
                result.append(bytes);
            break;
        case '+':
            result.append(bytes);
            break;
        default:
            // Any other leading character fails, so a malformed or stray line is never silently
            // skipped.
            return false;
        }
    }
    // After the last hunk the rest of the old text is copied; an empty diff therefore gives back
    // the old text unchanged.
    for (; copied < lines.size(); ++copied)
        result.append(lines[copied]);
    return true;
}

TEST(UnifiedDiff, HunkShapes)
{
    struct Case
    {
        const char *name;
        ActionKind action;
        std::string text;
        const char *find;
        const char *insert;
        std::string hunks;
    } cases[] = {
        { "one line in the middle, three lines of context each side", ActionKind::ReplaceWith,
          "1\n2\n3\n4\ncat\n6\n7\n8\n9\n", "cat", "dog",
          "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-cat\n+dog\n 6\n 7\n 8\n" },
        { "first and last line, no final line feed, CRLF kept", ActionKind::ReplaceWith,
          "cat\r\nb\r\ncat", "cat", "dog",
          "@@ -1,3 +1,3 @@\n-cat\r\n+dog\r\n b\r\n-cat\n\\ No newline at end of file\n+dog\n"
          "\\ No newline at end of file\n" },
        { "contexts that touch merge; one line more splits", ActionKind::Delete,
          "x\n1\n2\n3\n4\n5\n6\nx\n1\n2\n3\n4\n5\n6\n7\nx\n", "x", "",
          "@@ -1,11 +1,11 @@\n-x\n+\n 1\n 2\n 3\n 4\n 5\n 6\n-x\n+\n 1\n 2\n 3\n"
          "@@ -13,4 +13,4 @@\n 5\n 6\n 7\n-x\n+\n" },
        { "a find text across lines; lines added shift the next hunk", ActionKind::ReplaceWith,
          "a\nb\nc\n1\n2\n3\n4\n5\n6\n7\n8\na\nb\n", "a\nb", "A\nB\nC",
          "@@ -1,5 +1,6 @@\n-a\n-b\n+A\n+B\n+C\n c\n 1\n 2\n@@ -9,5 +10,6 @@\n 6\n 7\n 8\n-a\n"
          "-b\n+A\n+B\n+C\n" },
        { "a change that puts back the same bytes shows nothing", ActionKind::ReplaceWith, "cat\n",
          "cat", "cat", "" },
        { "several edits on one line are one change", ActionKind::InsertAfter, "a a a\nb\n", "a",
          "!", "@@ -1,2 +1,2 @@\n-a a a\n+a! a! a!\n b\n" },
        { "a whole line inserted shows as one added line", ActionKind::InsertBefore,
          "x\n<head>\ny\n", "<head>", "<meta>\n", "@@ -1,3 +1,4 @@\n x\n+<meta>\n <head>\n y\n" },
        { "a whole line deleted shows as one removed line", ActionKind::Delete, "a\ngone\nb\n",
          "gone\n", "", "@@ -1,3 +1,2 @@\n a\n-gone\n b\n" },
        { "a final line feed added", ActionKind::InsertAfter, "x\nend", "end", "\n",
          "@@ -1,2 +1,2 @@\n x\n-end\n\\ No newline at end of file\n+end\n" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hunksFor(c.action, c.text, c.find, c.insert), c.hunks) << c.name;
        std::string applied;
        // The expected text comes from the rewrite run with no diff output, so the hunks are
        // judged against the rewrite itself.
        const std::string expected
            = ActionRewriter(c.action, c.find, c.insert, {}).apply(c.text).newText;
        EXPECT_TRUE(applyHunks(c.text, c.hunks, applied)) << c.name;
        EXPECT_EQ(applied, expected) << c.name;
    }
}

// Generated texts of a few letters, line feeds and CRs, every action: the hunks always
// turn the old text into exactly the rewrite's output, and the size it reports is right.
TEST(UnifiedDiff, GeneratedTextsApplyToExactlyTheRewrite)
{
    std::mt19937 random(12345);
    const char alphabet[] = "ab\n\r";
    // Lengths run from 0 to maxSize - 1 over a, b, LF and CR, so texts can be empty and CRs can
    // stand apart from line feeds.
    const auto make = [&](std::size_t maxSize) {
        std::string s(random() % maxSize, ' ');
        for (char &c : s)
            c = alphabet[random() % 4];
        return s;
    };
    const ActionKind actions[]
        = { ActionKind::ReplaceWith, ActionKind::InsertBefore, ActionKind::InsertAfter,
            ActionKind::InsertBetween, ActionKind::Delete };
    for (int round = 0; round < 3000; ++round) {
        const std::string text = make(200);
        std::string find = make(4);
        // make() can return an empty string, so the find and end texts fall back to one letter.
        if (find.empty())
            find = "a";
        const std::string insert = make(5);
        std::string end = make(3);
        if (end.empty())
            end = "b";
        // round % 5 cycles through the actions, so each of the five runs 600 times.
        const ActionKind action = actions[round % 5];
        const ActionRewriter rewriter(action, find, insert, end);
        const ActionResult result = rewriter.apply(text);

        std::string hunks;
        DiffOutput out(text, hunks);
        const bool matched = rewriter.apply(text, out);
        out.finish();
        ASSERT_EQ(matched, result.matched);
        if (matched) {
            // The reported new size is checked only when something matched.
            ASSERT_EQ(out.newSize(), result.newText.size());
        }
        std::string applied;
        // The hunks are applied even when nothing matched, and the result must still equal
        // newText.
        ASSERT_TRUE(applyHunks(text, hunks, applied)) << hunks;
        ASSERT_EQ(applied, result.newText) << "round " << round << "\n" << hunks;
    }
}

// A diff streamed in two passes (counts first, then the hunks a part at a time, a change
// larger than a MiB written as it comes) is byte for byte the diff built whole.
TEST(UnifiedDiff, StreamedHunksAreTheHunksBuiltWhole)
{
    struct Gather final : DiffWriter
    {
        std::string text;
        std::size_t largest = 0;
        // `largest` keeps the size of the biggest single part written.
        void write(std::string_view part) override
        {
            text.append(part);
            largest = std::max(largest, part.size());
        }
    };
    std::mt19937 random(777);
    // The pool holds an empty word and "cat\r", so separators can sit next to each other and CRs
    // appear before spaces or line feeds.
    const auto words = [&](std::size_t count, const char *separator) {
        static const char *const pool[] = { "cat", "dog", "bird", "cat\r", "" };
        std::string s;
        for (std::size_t i = 0; i < count; ++i) {
            s += pool[random() % 5];
            s += separator;
        }
        return s;
    };
    // 600000 words averaging about four bytes with their spaces make roughly 2.4 MB on one line.
    const std::string longLine = words(600000, " "); // one line of about 2.4 MB
    const std::string manyLines = words(200000, "\n");
    const struct
    {
        const char *name;
        std::string text;
    } texts[] = {
        { "one long line", longLine },
        { "one long line and a line feed", longLine + "\n" },
        { "short lines around a long one", "a\nb\ncat\n" + longLine + "\nc\ncat d\n" },
        { "many short lines", manyLines },
        { "many short lines, no line feed at the end", manyLines + "cat" },
    };
    const ActionKind actions[] = { ActionKind::ReplaceWith, ActionKind::InsertBefore,
                                   ActionKind::InsertBetween, ActionKind::Delete };
    for (const auto &[name, text] : texts) {
        for (const ActionKind action : actions) {
            SCOPED_TRACE(std::string(name) + ", action " + std::to_string(int(action)));
            const ActionRewriter rewriter(action, "cat", "lion\n", "dog");
            std::string whole;
            DiffOutput built(text, whole);
            rewriter.apply(text, built);
            built.finish();

            DiffPlan plan;
            // The counting pass fills the plan; the writing pass below needs it filled and then
            // streams the hunks through Gather.
            DiffOutput counting(text, plan);
            rewriter.apply(text, counting);
            counting.finish();
            // Replacing "cat" with "lion\n" on a line of megabytes must be recorded as a large
            // change to be streamed.
            if (action == ActionKind::ReplaceWith
                && std::string_view(name).starts_with("one long")) {
                EXPECT_FALSE(plan.largeChanges.empty()) << "the long line is streamed";
            }
            Gather streamed;
            DiffOutput writing(text, plan, streamed);
            rewriter.apply(text, writing);
            writing.finish();

            // The first differing byte is found only for the failure message, which shows 40 bytes
            // either side of it.
            const auto firstDifference = std::mismatch(whole.begin(), whole.end(),
                                                       streamed.text.begin(), streamed.text.end());
            const std::size_t at = std::size_t(firstDifference.first - whole.begin());
            ASSERT_TRUE(streamed.text == whole)
                << "first difference at byte " << at << " of " << whole.size() << ": whole has "
                << whole.substr(at >= 40 ? at - 40 : 0, 80) << "\n---- streamed has "
                << streamed.text.substr(at >= 40 ? at - 40 : 0, 80);
            // The writing pass must have used up every count and large change the counting pass
            // recorded.
            EXPECT_TRUE(plan.hunkCounts.empty() && plan.largeChanges.empty());
        }
    }
}

TEST(UnifiedDiff, JustFindCountsEveryOccurrenceWithoutOverlap)
{
    // Occurrences of "aa" in "aaaaa" are taken at 0 and 2, leaving one "a"; counting overlaps
    // would give 4.
    EXPECT_EQ(ActionRewriter(ActionKind::JustFind, "aa", {}, {}).countFinds("aaaaa"), 2);
    EXPECT_EQ(ActionRewriter(ActionKind::JustFind, "x", {}, {}).countFinds("abc"), 0);
}

} // namespace
