// Show Changes' text: every byte visible, and never more lines than it promises.

#include "mainwindow/changes_dialog.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvane {
namespace {

TEST(ChangesDialog, EveryByteShowsAndTextStaysText)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        { "carriage return and line feed", "a\r\n", QStringLiteral("a\u240D\u2424") },
        { "tab stays", "a\tb", QStringLiteral("a\tb") },
        { "valid UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
          QStringLiteral("caf\u00e9 \u20ac ") + QString::fromUtf8("\xf0\x9f\x98\x80") },
        { "control byte and NUL", std::string("\x01\0x", 3), QStringLiteral("\\x01\\x00x") },
        { "not UTF-8", "\xff\xfe", QStringLiteral("\\xff\\xfe") },
        { "cut-off sequence", "a\xc3", QStringLiteral("a\\xc3") },
        { "overlong", "\xc0\xaf", QStringLiteral("\\xc0\\xaf") },
        { "surrogate", "\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(VisibleBytes(c.bytes), c.shown) << c.name;
}

TEST(ChangesDialog, ShowsAtMostItsLinesOfAHugeChange)
{
    std::string hunks = "@@ -1,30000 +1,30000 @@\n";
    for (int i = 0; i < 30000; ++i)
        hunks += "-old " + std::to_string(i) + "\n+new " + std::to_string(i) + "\n";
    ChangesDialog dialog(QStringLiteral("Changes"));
    dialog.showHunks(hunks);
    const QStringList lines = dialog.shownText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), ChangesDialog::kMaxLines + 1);
    EXPECT_EQ(lines.back(),
              QStringLiteral("... %1 more lines not shown").arg(60001 - ChangesDialog::kMaxLines));

    // Found lines: the same bound, and occurrences that run over a line break stay one entry.
    ChangesDialog found(QStringLiteral("Found"));
    found.showFound("a foo\nbar b\nc\nfoo\nbar\n", "foo\nbar");
    EXPECT_EQ(found.shownText(), QStringLiteral("1: a foo\u2424bar b\n4: foo\u2424bar"));
}

struct ShownChanges
{
    ChangesDialog dialog { QStringLiteral("Changes") };
    QPlainTextEdit *view = nullptr;

    ShownChanges()
    {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        view = dialog.findChild<QPlainTextEdit *>(QStringLiteral("txtChanges"));
    }
    QTextCursor at(int line, int column) const
    {
        QTextCursor cursor(view->document()->findBlockByNumber(line));
        cursor.setPosition(cursor.position() + column);
        return cursor;
    }
    // The background of the character at a line's column.
    QColor background(int line, int column) const
    {
        QTextCursor cursor = at(line, column + 1); // the format of the character before
        return cursor.charFormat().background().color();
    }
    bool tinted(int line, int column) const
    {
        return at(line, column + 1).charFormat().hasProperty(QTextFormat::BackgroundBrush);
    }
    // The pixels of one character's cell, as painted.
    QImage cell(int line, int column) const
    {
        const QRect left = view->cursorRect(at(line, column));
        const QRect right = view->cursorRect(at(line, column + 1));
        const QImage shot
            = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = shot.devicePixelRatio();
        return shot.copy(QRectF(left.left() * ratio, left.top() * ratio,
                                (right.left() - left.left()) * ratio, left.height() * ratio)
                             .toRect());
    }
    static int count(const QImage &image, const std::function<bool(QColor)> &test)
    {
        int found = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                found += test(QColor(image.pixel(x, y))) ? 1 : 0;
        return found;
    }
};

bool isMark(QColor c)
{
    return c == QColor(0x80, 0x80, 0x80);
}

bool isReddish(QColor c)
{
    return c.red() > c.green() + 60;
}

// Regression: every carriage return was drawn from the font, and no installed font has that
// glyph: an empty box.
TEST(ChangesDialog, LineEndMarksArePaintedNotTakenFromAFont)
{
    ShownChanges shown;
    ASSERT_TRUE(shown.view);
    shown.dialog.showHunks(std::string_view("@@ -1 +1 @@\n-a\r\n+b\r\n"));
    ASSERT_EQ(shown.dialog.shownText(), QStringLiteral("@@ -1 +1 @@\n-a\u240D\n+b\u240D"));
    const QImage carriageReturn = shown.cell(1, 2);
    ASSERT_FALSE(carriageReturn.isNull());
    EXPECT_GT(ShownChanges::count(carriageReturn, isMark), 2) << "no mark painted";
    EXPECT_EQ(ShownChanges::count(carriageReturn, isReddish), 0)
        << "the font's glyph (or its empty box) is drawn in the line's colour";
}

// Regression: a change made only of blanks at a line's end showed two equal-looking lines,
// and a changed word coloured its whole line with nothing to find it by.
TEST(ChangesDialog, TheChangedPartOfALineAndTrailingBlanksShow)
{
    ShownChanges shown;
    ASSERT_TRUE(shown.view);
    shown.dialog.showHunks(std::string_view("@@ -1,3 +1,3 @@\n"
                                            "-the old word\n"
                                            "-same \n"
                                            "+the new word\n"
                                            "+same\n"
                                            " kept\n"));
    // Line 1 pairs with line 3, line 2 with line 4: "old" and "new" are tinted, the rest not.
    for (int column : { 1, 4, 8, 9 })
        EXPECT_FALSE(shown.tinted(1, column)) << column;
    for (int column : { 5, 6, 7 }) {
        EXPECT_TRUE(shown.tinted(1, column)) << column;
        EXPECT_TRUE(shown.tinted(3, column)) << column;
    }
    EXPECT_NE(shown.background(1, 5), shown.background(3, 5));
    // The removed blank: tinted and marked.
    EXPECT_FALSE(shown.tinted(2, 4));
    EXPECT_TRUE(shown.tinted(2, 5));
    EXPECT_GT(ShownChanges::count(shown.cell(2, 5), isMark), 0);
    // A context line's first column is the diff's, not a blank of the text.
    EXPECT_EQ(ShownChanges::count(shown.cell(5, 0), isMark), 0);

    struct Pair
    {
        const char *name;
        std::string before, after;
        int from, oldEnd; // the tinted columns of the old line, after its '-'
    };
    const Pair pairs[] = {
        { "a byte shown as \\xnn is changed whole", "a\xff", "a\xfe", 1, 5 },
        { "a character is never cut", "a\xf0\x9f\x98\x80", "a\xf0\x9f\x98\x81", 1, 3 },
        { "nothing in common: no tint", "abc", "xyz", -1, -1 },
        { "a changed word is marked whole", "(c) 2025 Ltd", "(c) 2026 Ltd", 4, 8 },
        { "a word put in", "a b", "a new b", 2, 2 },
    };
    for (const Pair &pair : pairs) {
        shown.dialog.showHunks("@@ -1 +1 @@\n-" + pair.before + "\n+" + pair.after + "\n");
        const QString old = shown.view->document()->findBlockByNumber(1).text();
        for (int column = 1; column < old.size(); ++column) {
            const bool inside = column - 1 >= pair.from && column - 1 < pair.oldEnd;
            EXPECT_EQ(shown.tinted(1, column), inside) << pair.name << " column " << column;
        }
    }
}

// Regression: Just Find's line numbers stood left-aligned, so the lines' texts did not line up.
TEST(ChangesDialog, FoundLineNumbersStandRightAligned)
{
    std::string text;
    for (int line = 1; line <= 12; ++line)
        text += line == 9 || line == 12 ? "hit\n" : "miss\n";
    ChangesDialog found(QStringLiteral("Found"));
    found.showFound(text, "hit");
    EXPECT_EQ(found.shownText(), QStringLiteral(" 9: hit\n12: hit"));
}

} // namespace
} // namespace orvane
