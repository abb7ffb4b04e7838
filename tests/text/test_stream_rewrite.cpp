// A rewrite done a window at a time must give what the rewrite of the whole text gives: the
// same bytes, the same edits, the same answer, for every action, encoding and line-break style,
// wherever the windows end. Random texts built from the texts sought, their pieces, line
// breaks and characters whose trail bytes look like ASCII, cut at random, against the whole.

#include "text/file_rewriters.h"
#include "text/stream_rewrite.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace orvane {
namespace {

struct Recorder final : RewriteOutput
{
    std::string_view input; // what appendInput() copies from
    std::string bytes;
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> edits;
    int begins = 0;
    std::uint64_t copiedFromInput = 0;

    void begin() override { ++begins; }
    void append(std::string_view piece) override { bytes.append(piece); }
    void edit(std::size_t begin, std::size_t end,
              std::span<const std::string_view> replacement) override
    {
        std::string joined;
        for (std::string_view piece : replacement)
            joined.append(piece);
        edits.emplace_back(begin, end, std::move(joined));
    }
    void appendInput(std::uint64_t from, std::uint64_t to) override
    {
        ASSERT_LE(from, to);
        ASSERT_LE(to, input.size());
        bytes.append(input.substr(from, to - from));
        copiedFromInput += to - from;
    }
};

// Feeds `text` in pieces of 1 to `maxPiece` bytes as a reader would, keeping only the window
// the stream has not consumed. Fails when what it leaves unconsumed grows beyond the margin
// and a character.
void feedInPieces(StreamRewrite &stream, std::string_view text, std::mt19937 &random,
                  std::size_t maxPiece, bool stopWhenFinished)
{
    std::uniform_int_distribution<std::size_t> pieceSize(1, maxPiece);
    std::string window;
    std::size_t read = 0;
    for (;;) {
        const std::size_t piece = std::min(pieceSize(random), text.size() - read);
        window.append(text.substr(read, piece));
        read += piece;
        const bool last = read == text.size();
        const std::size_t consumed = stream.feed(window, last);
        ASSERT_LE(consumed, window.size());
        window.erase(0, consumed);
        if (last) {
            ASSERT_TRUE(window.empty());
            return;
        }
        ASSERT_LE(window.size(), stream.margin() + 4) << "the window kept growing";
        if (stopWhenFinished && stream.finished())
            return;
    }
}

struct Case
{
    Encoding encoding;
    bool anyLineBreak;
    bool byteOrderMark;
};

// Texts of a case: UTF-8 words put into the file's encoding.
std::string encoded(std::string_view text, Encoding encoding)
{
    std::string out;
    EXPECT_TRUE(EncodeText(text, encoding, out)) << text;
    return out;
}

TEST(StreamRewrite, EveryWindowingGivesWhatTheWholeTextGives)
{
    const Case cases[] = {
        { Encoding::Bytes, false, false },   { Encoding::Bytes, true, false },
        { Encoding::Utf16LE, false, true },  { Encoding::Utf16BE, true, true },
        { Encoding::Utf32LE, false, true },  { Encoding::ShiftJis, false, false },
        { Encoding::ShiftJis, true, false }, { Encoding::Gb18030, false, false },
        { Encoding::Big5, false, false },    { Encoding::EucJp, true, false },
        { Encoding::EucKr, false, false },   { Encoding::Windows1252, true, false },
    };
    // Find and end texts: plain, holding a line break, sharing bytes with each other, and a
    // character whose Shift_JIS / Big5 trail byte is the backslash or the ASCII letter.
    const std::pair<std::string, std::string> texts[] = {
        { "ab", "cd" }, { "aa", "a" }, { "a\nb", "b\r\n" }, { "\\", "ソ" }, { "表", "\\n" },
        { "\n", "b" },  { "x", "xx" }, { "abc", "bc" },     { "¥", "😀" },
    };
    const std::string inserts[] = { "", "Z", "\n-\n", "表" };
    // "¥" and "😀" take four bytes in GB18030 (and the emoji in UTF-8 and as a UTF-16 pair).
    const std::string fillers[]
        = { "a", "b", "c", "x", "\n", "\r\n", "\r", " ", "表", "ソ", "ab", "¥", "😀" };
    const ActionKind actions[]
        = { ActionKind::ReplaceWith,   ActionKind::InsertBefore, ActionKind::InsertAfter,
            ActionKind::InsertBetween, ActionKind::Delete,       ActionKind::JustFind };

    std::mt19937 random(20261213);
    int compared = 0, matchedCount = 0, copiedCases = 0;
    for (int round = 0; round < 1500; ++round) {
        const Case &c = cases[random() % std::size(cases)];
        const auto &[find, end] = texts[random() % std::size(texts)];
        const std::string &insert = inserts[random() % std::size(inserts)];
        const ActionKind action = actions[random() % std::size(actions)];

        // The file: pieces of the texts and fillers in its encoding, now and then a stray byte.
        std::string text;
        if (c.byteOrderMark)
            text = encoded("\xEF\xBB\xBF", c.encoding);
        const std::size_t pieces = random() % 60;
        for (std::size_t i = 0; i < pieces; ++i) {
            const unsigned pick = random() % 10;
            std::string_view word = pick < 2 ? std::string_view(find)
                : pick < 4                   ? std::string_view(end)
                           : std::string_view(fillers[random() % std::size(fillers)]);
            std::string bytes;
            if (!EncodeText(word, c.encoding, bytes))
                continue; // a word the encoding has no characters for
            text += bytes;
            if (random() % 25 == 0)
                text += static_cast<char>(0x80 + random() % 0x7F);
        }

        const FileRewriters rewriters(
            action, find, insert, end,
            { c.byteOrderMark ? Encoding::Bytes : c.encoding, c.anyLineBreak });
        const ActionRewriter &rewriter = *rewriters.forText(text).rewriter;
        const std::string where = "round " + std::to_string(round) + " action "
            + std::to_string(int(action)) + " encoding " + std::string(EncodingName(c.encoding));

        Recorder whole;
        const bool matched = rewriter.apply(text, whole);
        ASSERT_EQ(matched, rewriter.matches(text)) << where;
        matchedCount += matched;

        for (std::size_t maxPiece : { std::size_t(1), std::size_t(3), std::size_t(17) }) {
            Recorder streamed;
            streamed.input = text;
            StreamRewrite rewrite(rewriter, StreamRewrite::Mode::Rewrite, &streamed);
            feedInPieces(rewrite, text, random, maxPiece, false);
            ASSERT_EQ(rewrite.matched(), matched) << where;
            ASSERT_EQ(streamed.begins, whole.begins) << where;
            ASSERT_EQ(streamed.bytes, whole.bytes) << where;
            ASSERT_EQ(streamed.edits, whole.edits) << where;
            copiedCases += streamed.copiedFromInput > 0;

            StreamRewrite first(rewriter, StreamRewrite::Mode::FirstMatch);
            feedInPieces(first, text, random, maxPiece, true);
            ASSERT_TRUE(first.finished()) << where;
            ASSERT_EQ(first.matched(), matched) << where;

            StreamRewrite count(rewriter, StreamRewrite::Mode::CountFinds);
            feedInPieces(count, text, random, maxPiece, false);
            ASSERT_EQ(count.count(), rewriter.countFinds(text)) << where;
            ++compared;
        }
    }
    // The random texts must exercise what they are for: matches, and text the stream no
    // longer held when it had to be written.
    EXPECT_GT(matchedCount, 300);
    EXPECT_GT(copiedCases, 300);
    EXPECT_EQ(compared, 4500);
}

// A file much larger than its window: the window stays the size of a piece plus the margin,
// and the text before the first occurrence is copied from the input, not held.
TEST(StreamRewrite, AFileLargerThanTheWindowIsNeverHeldWhole)
{
    std::string text(1 << 20, 'x');
    text.replace(700000, 6, "needle");
    text.replace(900000, 6, "needle");
    const FileRewriters rewriters(ActionKind::ReplaceWith, "needle", "pin", "");
    const ActionRewriter &rewriter = *rewriters.forText(text).rewriter;
    Recorder streamed;
    streamed.input = text;
    StreamRewrite rewrite(rewriter, StreamRewrite::Mode::Rewrite, &streamed);
    std::mt19937 random(7);
    feedInPieces(rewrite, text, random, 4096, false);
    EXPECT_TRUE(rewrite.matched());
    EXPECT_EQ(streamed.bytes, rewriter.apply(text).newText);
    // The prefix, read once and not kept: all of it but what the last window held.
    EXPECT_LE(streamed.copiedFromInput, 700000u);
    EXPECT_GE(streamed.copiedFromInput, 700000u - 4096 - rewrite.margin());
}

// Whether a file read in pieces is valid UTF-8 must not depend on where the pieces end.
TEST(StreamRewrite, Utf8CheckedInPiecesAgreesWithTheWhole)
{
    // Valid characters of each length, their parts, and bytes that start or continue none.
    const std::string_view parts[] = { "a",    "\xC3\xA9", "\xE8\xA1\xA8", "\xF0\x9F\x98\x80",
                                       "\xC3", "\xE8\xA1", "\xF0\x9F",     "\x80",
                                       "\xBF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                       "\xFF" };
    std::mt19937 random(99);
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t count = random() % 8;
        for (std::size_t i = 0; i < count; ++i)
            text += parts[random() % (round % 2 ? 4 : std::size(parts))];
        Utf8Check check;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t piece = std::min<std::size_t>(1 + random() % 4, text.size() - at);
            check.feed(std::string_view(text).substr(at, piece));
            at += piece;
        }
        ASSERT_EQ(check.valid(), IsValidUtf8(text)) << ::testing::PrintToString(text);
        valid += check.valid();
    }
    EXPECT_GT(valid, 10000);
    EXPECT_LT(valid, 19000);
}

} // namespace
} // namespace orvane
